// A client of a running kestrel-sim: one connection to the server of a state
// directory, one request and its reply at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/local_socket.h"
#include "os/sim_wire.h"

namespace sim {

class CAdminClient {
public:
    // False when no server listens on the directory's socket.
    bool Connect(const std::string& stateDirectory);
    // False when the server went away or the reply was too long.
    bool Transact(const os::simwire::CWireWriter& request, std::vector<uint8_t>* reply);

private:
    os::CLocalSocket m_Socket;
};

// Where the server of a state directory listens (a native path; the fixed
// named pipe on Windows).
std::string SocketPath(const std::string& stateDirectory);

}  // namespace sim

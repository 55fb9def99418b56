// The process's connection to the simulated server: one request and its
// reply at a time under one lock, connected lazily.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "os/sim_wire.h"

namespace os {
namespace posix {

enum class SimResult {
    Ok,
    NoServer,     // nobody to ask: the caller answers as a machine without the device
    Lost,         // the connection broke or the reply was garbled; it was dropped
    StaleHandle,  // the handle belongs to a connection that is gone
};

// A request frame's body, starting with its operation.
simwire::CWireWriter SimRequest(simwire::Op op);

// Sends the request and hands the reply to parse, still under the lock. A
// reply that parse refuses, that is short or that has bytes left over counts
// as lost. With connection non-zero the request is only sent on that
// connection (the one a handle came from); *used gets the connection taken.
SimResult SimTransact(const simwire::CWireWriter& request, uint64_t connection,
                      const std::function<bool(simwire::CWireReader&)>& parse, uint64_t* used = nullptr);

// The error a failed transaction gives a call that needs the server:
// WIN_ERROR_GEN_FAILURE for a lost server, WIN_ERROR_INVALID_HANDLE for a stale handle,
// noServer when there is none.
uint32_t SimFailure(SimResult result, uint32_t noServer);

// The simulated machine's state directory (native path): the one given to
// UseSimulatorConnection, else KESTREL_SIM. False when there is none.
bool SimStateDirectory(std::string* directory);

}  // namespace posix
}  // namespace os

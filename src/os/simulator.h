// Where the POSIX backend finds the simulated server that stands in for the
// devices, drivers and machine services Linux lacks.
//
// A process reaches it through the environment: KESTREL_SIM names the
// server's state directory; the server listens on "kestrel-sim.sock" in it,
// and the machine's Windows directory is its "windows" subdirectory (unless
// KESTREL_WINDIR says otherwise). With no server, every device open fails
// with "file not found" and the machine has no devices or services.
//
// Tests run the server in-process on a socket pair and hand the port the
// client end. The Windows backends use the real system and ignore all this;
// there the server is reached only by kestrel-sim's own commands and by the
// test kernel drivers.
#pragma once

#include <string>

#include "os/local_socket.h"

namespace os {

// The environment variable and the socket's file name.
constexpr const char* SIMULATOR_ENVIRONMENT = "KESTREL_SIM";
constexpr const char* SIMULATOR_SOCKET_NAME = "kestrel-sim.sock";

// Where the server of a state directory listens (a native path for
// CLocalListener::Listen and CLocalSocket::Connect): "kestrel-sim.sock" in
// the directory on POSIX; on Windows the fixed pipe \\.\pipe\kestrel-sim,
// whatever the directory, because the test kernel drivers that forward their
// requests to the server must find it without being told (one server per
// machine).
std::string SimulatorEndpoint(const std::string& stateDirectory);

// Uses this connection from now on (replacing any other) and takes the
// state directory as the machine's root, as KESTREL_SIM would. An unopened
// socket goes back to the environment.
void UseSimulatorConnection(CLocalSocket socket, const std::string& stateDirectory);

}  // namespace os

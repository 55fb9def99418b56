// Serves one client connection: request frames in, answers out, until the
// client goes, sends a frame longer than the wire allows or garbled, or the
// machine stops.
#pragma once

#include "os/local_socket.h"
#include "sim/machine.h"

namespace sim {

void ServeConnection(CMachine* machine, os::CLocalSocket socket);

}  // namespace sim

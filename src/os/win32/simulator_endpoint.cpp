/*
 * Returns one fixed named-pipe path and ignores its argument.
 */
#include "os/simulator.h"

namespace os {

std::string SimulatorEndpoint(const std::string&) { return "\\\\.\\pipe\\kestrel-sim"; }

}  // namespace os

/*
 * Joins the state directory and the server's socket name, adding a slash if it is missing.
 */
#include "os/simulator.h"

namespace os {

std::string SimulatorEndpoint(const std::string& stateDirectory) {
    std::string path = stateDirectory;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + SIMULATOR_SOCKET_NAME;
}

}  // namespace os

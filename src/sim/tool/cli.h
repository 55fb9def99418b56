// The kestrel-sim command line: serve a state directory, show its status,
// set faults, stop the server. Exit codes: 0 done, 1 failed, 2 bad usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sim {

// args: the arguments after the program name.
int SimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace sim

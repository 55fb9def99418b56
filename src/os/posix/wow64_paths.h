// Paths as a thread of a simulated WOW64 process reaches them (see
// SetWow64ForTesting).
#pragma once

#include <string>

namespace os {
namespace posix {

// With redirection on, a Windows-form path into the Windows directory's
// "system32" leads to "syswow64"; any other path, and every path outside
// the simulation, is returned as it is.
std::string Wow64RedirectedPath(const std::string& path);

}  // namespace posix
}  // namespace os

// Computer names as the port's remote calls take them.
#pragma once

namespace os {
namespace posix {

// Null, empty, or this host's name (with or without a leading "\\", without
// regard to case): the local machine. Any other names a remote machine,
// which this port cannot reach.
bool IsLocalMachine(const wchar_t* machine);

}  // namespace posix
}  // namespace os

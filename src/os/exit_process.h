// Ending the process with an exit code. Windows keeps all 32 bits of it; a
// POSIX system keeps only the low byte, where a code such as 3010 or
// 0xE000020B would shrink or even read as success. There every code above
// 255 ends the process with 255 instead, so a failure stays a failure (the
// original value is lost to whoever waits for the process).
#pragma once

#include <cstdint>

namespace os {

[[noreturn]] void ExitProcess(uint32_t code);

}  // namespace os

#include "os/exit_process.h"

#include <cstdlib>

namespace os {

// The C runtime's exit hands the whole value to the system.
void ExitProcess(uint32_t code) { std::exit(static_cast<int>(code)); }

}  // namespace os

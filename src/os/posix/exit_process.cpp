/*
 * Exits the process; any code above 255 exits as 255.
 */
#include "os/exit_process.h"

#include <cstdlib>

namespace os {

void ExitProcess(uint32_t code) { std::exit(code <= 255 ? static_cast<int>(code) : 255); }

}  // namespace os

#include "os/console.h"

#include "os/win32/windows_api.h"

namespace os {

// Only a console answers GetConsoleMode; a pipe, a file or the NUL device
// (which _isatty would call a terminal) does not.
bool IsStandardOutputTerminal() {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;
}

}  // namespace os

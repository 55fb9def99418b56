#include "os/console.h"

#include "os/win32/windows_api.h"

namespace os {

namespace {

// Only a console answers GetConsoleMode; a pipe, a file or the NUL device
// (which _isatty would call a terminal) does not.
bool IsConsole(DWORD standardHandle) {
    HANDLE handle = GetStdHandle(standardHandle);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool IsStandardOutputTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

bool IsStandardErrorTerminal() { return IsConsole(STD_ERROR_HANDLE); }

}  // namespace os

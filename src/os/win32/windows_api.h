// <windows.h> for the win32 backend, without the macros that would rename
// the port's own functions (DeleteFile -> DeleteFileW and the like). Call the
// W or A functions by their full names.
#pragma once

#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef GetCommandLine
#undef GetCurrentDirectory
#undef GetEnvironmentVariable
#undef GetModuleFileName
#undef GetSystemWindowsDirectory
#undef OutputDebugString
#undef SetCurrentDirectory
#undef SetEnvironmentVariable

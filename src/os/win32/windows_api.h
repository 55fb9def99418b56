// <windows.h> for the win32 backend, without the macros that would rename
// the port's own functions (DeleteFile -> DeleteFileW and the like). Call the
// W or A functions by their full names.
#pragma once

#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef DeleteFile
#undef ExpandEnvironmentStrings
#undef GetCommandLine
#undef GetCurrentDirectory
#undef GetDriveType
#undef GetEnvironmentVariable
#undef GetFullPathName
#undef GetModuleFileName
#undef GetSystemWindowsDirectory
#undef OpenService
#undef OutputDebugString
#undef SetCurrentDirectory
#undef SetEnvironmentVariable

// Where the host program lives and where Windows keeps its system files.
#pragma once

#include "foundation/wide_string.h"

// Directory of the process's executable (the host program, not the plug-in),
// without a trailing backslash.
CWString GetModuleDirectory();

// The system Windows directory followed by "\system32".
CWString GetSystemDirectoryPath();

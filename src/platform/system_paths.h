// Where the host program lives, where Windows keeps its system files, and
// where the plug-in keeps a file of its own across runs.
#pragma once

#include "foundation/wide_string.h"

// Directory of the process's executable (the host program, not the plug-in),
// without a trailing backslash.
CWString GetModuleDirectory();

// The system Windows directory followed by "\system32".
CWString GetSystemDirectoryPath();

// The file that keeps the controller's settings while its update runs:
// the path ZVFLASHSETTINGS names when it is set and not empty, else
// \MRXSYSTEM\flash.pmc.settings on the system drive, beside the folder of
// the debug log.
CWString GetSavedSettingsPath();

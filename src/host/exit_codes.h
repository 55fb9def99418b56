// kestrel-host's exit codes.
#pragma once

enum : int {
    kExitSuccess = 0,
    kExitFailed = 1,     // the plug-in answered, but the operation did not succeed
    kExitUsage = 2,      // bad command line
    kExitNoPlugin = 3,   // plug-in missing, not loadable, or missing an export
};

// kestrel-host's exit codes.
#pragma once

enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,     // the plug-in answered, but the operation did not succeed
    EXIT_USAGE = 2,      // bad command line
    EXIT_NO_PLUGIN = 3,  // plug-in missing, not loadable, or missing an export
};

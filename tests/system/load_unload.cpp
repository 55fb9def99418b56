// Loads the plug-in beside this program and unloads it without calling any
// export, so a test can see what loading alone writes to the debug log.
#include <cstdio>
#include <string>

#include "host/host_plugin.h"

int main() {
    std::string error;
    CHostPlugin plugin;
    if (!plugin.Load(GetPluginPath(), &error)) {
        std::fprintf(stderr, "load-unload: %s\n", error.c_str());
        return 3;
    }
    return 0;
}

/*
 * Helpers shared by the commands: each reports its own failure through PrintError and returns a
 * result that the command turns into an exit code.
 */
#include <cstdio>
#include <string>

#include "host/commands.h"
#include "host/discovery_switch.h"
#include "host/host_plugin.h"
#include "host/text_output.h"
#include "os/process.h"

void PrintError(const std::string& text) {
    // Flushes earlier output first so that it appears before the error.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrel-host: %s\n", text.c_str());
}

bool LoadPluginBesideHost(CHostPlugin* plugin) {
    std::string error;
    if (plugin->Load(GetPluginPath(), &error)) return true;
    PrintError(error);
    return false;
}

bool InitialisePlugin(CHostPlugin* plugin) {
    uint32_t version = 0;
    // A non-zero return is success; the version itself is not used here.
    if (plugin->GetInterfaceVersion(&version) != 0) return true;
    PrintError("the plug-in failed to initialise; its debug log says why");
    return false;
}

std::string GetDiscoverySwitchComplaint(const char* command) {
    std::wstring reportFile;
    // Only the presence of the switch matters; the report file it names is discarded.
    if (!FindDiscoverySwitch(os::GetCommandLine(), &reportFile)) return std::string();
    return std::string(
               "the command line holds the discovery switch (\" /d \" or \" -d \"), so the "
               "plug-in would run discovery instead of ") +
           command + "; use 'kestrel-host discover' for discovery";
}

bool CheckNoDiscoverySwitch(const char* command) {
    const std::string complaint = GetDiscoverySwitchComplaint(command);
    if (complaint.empty()) return true;
    PrintError(complaint);
    return false;
}

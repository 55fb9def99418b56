#include <cstdio>

#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/host_plugin.h"
#include "host/info_report.h"

int RunInfo(const HostOptions& options) {
    if (!CheckNoDiscoverySwitch("info")) return kExitUsage;
    CHostPlugin plugin;
    if (!LoadPluginBesideHost(&plugin)) return kExitNoPlugin;

    PluginInfo info;
    CollectPluginInfo(plugin, &info);
    std::string text = options.json ? FormatInfoJson(info) : FormatInfoTable(info);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!info.ready) {
        PrintError("the plug-in failed to initialise; its debug log says why");
        return kExitFailed;
    }
    return kExitSuccess;
}

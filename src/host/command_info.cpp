/*
 * Loads the plug-in, prints what was collected from it as a table or as JSON, and only then fails
 * if the plug-in did not initialise.
 */
#include <cstdio>

#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/host_plugin.h"
#include "host/info_report.h"

int RunInfo(const HostOptions& options) {
    if (!CheckNoDiscoverySwitch("info")) return EXIT_USAGE;
    CHostPlugin plugin;
    if (!LoadPluginBesideHost(&plugin)) return EXIT_NO_PLUGIN;

    PluginInfo info;
    CollectPluginInfo(plugin, &info);
    std::string text = options.json ? FormatInfoJson(info) : FormatInfoTable(info);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The report is printed even in this case, before the error.
    if (!info.ready) {
        PrintError("the plug-in failed to initialise; its debug log says why");
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

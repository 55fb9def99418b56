#include <cstdio>

#include "host/commands.h"
#include "host/discovery_switch.h"
#include "host/exit_codes.h"
#include "host/host_plugin.h"
#include "host/text_output.h"
#include "os/file.h"
#include "os/process.h"
#include "os/utf8.h"

namespace {

constexpr uint32_t NO_TIME_LIMIT = 0xFFFFFFFF;

std::wstring RequestedReportFile(const HostOptions& options) {
    return options.hasReportFile ? NarrowToWide(options.reportFile) : std::wstring(DEFAULT_REPORT_FILE);
}

}  // namespace

// The plug-in sees only the process's command line, so the switch must be
// on it: run this program again with "/d FILE" and pass its exit code on.
int RunDiscover(const HostOptions& options) {
    std::wstring token;
    if (!QuoteReportFile(RequestedReportFile(options), &token)) {
        PrintError("the report file name cannot hold a double quote");
        return EXIT_USAGE;
    }
    std::wstring self = os::GetModuleFileName();
    std::wstring commandLine = L"\"" + self + L"\" /d " + token;
    std::fflush(stdout);
    uint32_t code = os::RunProcess(self.c_str(), commandLine.c_str(), NO_TIME_LIMIT);
    if (code > EXIT_NO_PLUGIN) {
        PrintError("the discovery run of kestrel-host ended with code " + std::to_string(code));
        return EXIT_FAILED;
    }
    return static_cast<int>(code);
}

int RunDiscoverSwitch(const HostOptions& options) {
    // Where the plug-in will write is what it reads from the command line;
    // never let it run unless that is the file asked for here.
    std::wstring reportFile;
    std::wstring requested = RequestedReportFile(options);
    if (!FindDiscoverySwitch(os::GetCommandLine(), &reportFile) || reportFile != requested) {
        PrintError("the plug-in would not read the report file '" + os::WideToUtf8(requested) +
                   "' from this command line; use 'kestrel-host discover FILE'");
        return EXIT_USAGE;
    }
    CHostPlugin plugin;
    if (!LoadPluginBesideHost(&plugin)) return EXIT_NO_PLUGIN;

    if (!InitialisePlugin(&plugin)) return EXIT_FAILED;
    // The report is written during that first call; Install only tells.
    std::wstring message;
    uint32_t result = plugin.Install(&message);

    std::wstring fullPath = GetFullPath(reportFile);
    std::string shown = os::WideToUtf8(ToNativePath(fullPath));
    if (result == MRXINSTALL_DISCOVERED) {
        std::printf("Discovery report: %s\n", shown.c_str());
        return EXIT_OK;
    }
    PrintError("discovery failed (result " + std::to_string(result) + "); " +
               (os::FileExists(fullPath.c_str()) ? shown + " may be incomplete or left from an earlier run"
                                                 : "no report was written to " + shown));
    return EXIT_FAILED;
}

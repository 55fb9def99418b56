#include <cstdio>

#include "host/commands.h"
#include "host/console_line.h"
#include "host/exit_codes.h"
#include "host/hex_records.h"
#include "host/host_plugin.h"
#include "host/install_progress.h"
#include "host/install_report.h"
#include "host/text_output.h"
#include "os/console.h"
#include "os/utf8.h"

namespace {

const char NOT_INITIALISED[] = "the plug-in failed to initialise; its debug log says why";

// The states in which the plug-in accepts an installation.
bool AllowsInstall(uint32_t state) {
    return state == MRXSTATE_INSTALLEDSAME || state == MRXSTATE_INSTALLEDOLDER || state == MRXSTATE_INSTALLEDNEWER ||
           state == MRXSTATE_NOTINSTALLEDNEEDED;
}

// Why Install did not update the firmware, in the host's words.
std::string ExplainFailure(const InstallReport& report) {
    const PluginInfo& before = report.before;
    if (report.message.empty() && !AllowsInstall(before.installState)) {
        // The plug-in refuses silently; the install state says why.
        std::string why = "install state " + std::to_string(before.installState);
        const char* stateName = GetInstallStateName(before.installState);
        if (*stateName != '\0') why += std::string(" ") + stateName;
        if (!before.installMessage.empty()) why += ": " + os::WideToUtf8(before.installMessage);
        return "installation not possible in " + why;
    }
    return "installation failed (result " + std::to_string(report.result) + ")";
}

// The plug-in tore its component down when Install returned; loaded afresh
// it initialises again and reads the controller as it is now.
void ReadStateAfter(CHostPlugin* plugin, const std::wstring& path, InstallReport* report) {
    plugin->Unload();
    std::string error;
    if (!plugin->Load(path, &error)) {
        PrintError("cannot read the state after the installation: " + error);
        return;
    }
    CollectPluginInfo(*plugin, &report->after);
    report->afterRead = true;
}

// Every way out: the complaint on stderr and, with --json, the report as
// the only text on stdout.
int EndInstall(const HostOptions& options, InstallReport* report, int exitCode, const std::string& error) {
    report->error = error;
    if (!error.empty()) PrintError(error);
    if (options.json) {
        const std::string text = FormatInstallJson(*report);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace

int RunInstall(const HostOptions& options) {
    // With --json everything but the report goes to stderr.
    CConsole& console = options.json ? ErrorConsole() : StandardConsole();
    const bool terminal = options.json ? os::IsStandardErrorTerminal() : os::IsStandardOutputTerminal();
    SetHostOutputConsole(&console);
    InstallReport report;

    const std::string complaint = GetDiscoverySwitchComplaint("install");
    if (!complaint.empty()) return EndInstall(options, &report, EXIT_USAGE, complaint);
    const std::wstring pluginPath = GetPluginPath();
    CHostPlugin plugin;
    std::string error;
    if (!plugin.Load(pluginPath, &error)) return EndInstall(options, &report, EXIT_NO_PLUGIN, error);
    report.loaded = true;
    CollectPluginInfo(plugin, &report.before);
    if (!report.before.ready) return EndInstall(options, &report, EXIT_FAILED, NOT_INITIALISED);

    const PluginInfo& before = report.before;
    console.PrintText(os::WideToUtf8(L"Installing " + before.name.value + L" version " + before.versionNew.value +
                                     L" (installed: " + before.versionCurrent.value + L")\n"));

    // Install blocks this thread until the plug-in's worker is done; its
    // messages arrive through HostOutput meanwhile, and the progress thread
    // follows the debug log.
    RecordTotal total;
    total.known = CountPackageImageRecords(&total.count);
    CInstallProgress progress(GetDebugLogPath(), total, terminal, &console);
    progress.Start();
    report.result = plugin.Install(&report.message);
    progress.Stop();
    report.installCalled = true;
    report.elapsedMs = progress.GetDurationMs();
    report.lastStep = progress.GetLastStepReached();
    report.recordsSent = progress.GetState().recordsSent;

    const bool updated = report.result == MRXINSTALL_UPDATED;
    if (updated) console.PrintLine("Firmware updated.");
    if (options.json) ReadStateAfter(&plugin, pluginPath, &report);
    return updated ? EndInstall(options, &report, EXIT_OK, std::string())
                   : EndInstall(options, &report, EXIT_FAILED, ExplainFailure(report));
}

#include <cstdio>

#include "host/commands.h"
#include "host/console_line.h"
#include "host/exit_codes.h"
#include "host/hex_records.h"
#include "host/host_plugin.h"
#include "host/install_progress.h"
#include "host/text_output.h"
#include "os/console.h"
#include "os/utf8.h"

namespace {

// The states in which the plug-in accepts an installation.
bool AllowsInstall(uint32_t state) {
    return state == MRXSTATE_INSTALLEDSAME || state == MRXSTATE_INSTALLEDOLDER ||
           state == MRXSTATE_INSTALLEDNEWER || state == MRXSTATE_NOTINSTALLEDNEEDED;
}

}  // namespace

int RunInstall(const HostOptions& options) {
    if (!CheckNoDiscoverySwitch("install")) return kExitUsage;
    CHostPlugin plugin;
    if (!LoadPluginBesideHost(&plugin)) return kExitNoPlugin;

    if (!InitialisePlugin(&plugin)) return kExitFailed;
    std::wstring name, current, offered, stateMessage;
    uint32_t state = 0;
    plugin.GetText(MRXPROP_NAME, &name);
    plugin.GetText(MRXPROP_VERSIONCURRENT, &current);
    plugin.GetText(MRXPROP_VERSIONNEW, &offered);
    plugin.GetInstallState(&state, &stateMessage);
    PrintWide(L"Installing " + name + L" version " + offered + L" (installed: " + current + L")\n");
    std::fflush(stdout);

    // Install blocks this thread until the plug-in's worker is done; its
    // messages arrive through HostOutput meanwhile, and the progress thread
    // follows the debug log.
    RecordTotal total;
    total.known = CountPackageImageRecords(&total.count);
    CInstallProgress progress(GetDebugLogPath(), total, os::IsStandardOutputTerminal(), &StandardConsole());
    progress.Start();
    std::wstring message;
    uint32_t result = plugin.Install(&message);
    progress.Stop();

    if (result == MRXINSTALL_UPDATED) {
        std::puts("Firmware updated.");
        return kExitSuccess;
    }
    if (message.empty() && !AllowsInstall(state)) {
        // The plug-in refuses silently; the install state says why.
        std::string why = "install state " + std::to_string(state);
        const char* stateName = GetInstallStateName(state);
        if (*stateName != '\0') why += std::string(" ") + stateName;
        if (!stateMessage.empty()) why += ": " + os::WideToUtf8(stateMessage);
        PrintError("installation not possible in " + why);
    } else {
        PrintError("installation failed (result " + std::to_string(result) + ")");
    }
    return kExitFailed;
}

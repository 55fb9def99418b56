#include <string>

#include "infload/infload.h"
#include "infload/infload_steps.h"
#include "os/file.h"
#include "os/plug_and_play.h"
#include "os/process.h"

namespace {

constexpr uint32_t kErrorBadPathname = 161;  // ERROR_BAD_PATHNAME

}  // namespace

uint32_t InstallDriver(const wchar_t* infPath, const wchar_t* hardwareId, uint32_t windowsVersion) {
    std::wstring fullPath;
    // A path that does not fit the system's limit is refused here rather
    // than handed on cut or undefined.
    if (!os::GetFullPathName(infPath, kPathCharacters, &fullPath)) return kErrorBadPathname;

    // Older systems know no non-interactive installation.
    uint32_t flags = os::kInstallFlagForce;
    if (windowsVersion >= kWindowsServer2003) flags |= os::kInstallFlagNonInteractive;

    bool restart = false;
    uint32_t error = os::UpdateDriverForPlugAndPlayDevices(hardwareId, fullPath.c_str(), flags, &restart);
    if (error != 0) return error;
    return restart ? kInfloadRestartRequired : kInfloadSuccess;
}

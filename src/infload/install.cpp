#include <string>

#include "infload/infload.h"
#include "infload/infload_steps.h"
#include "os/file.h"
#include "os/plug_and_play.h"
#include "os/process.h"

namespace {

constexpr uint32_t WIN_ERROR_BAD_PATHNAME = 161;  // ERROR_BAD_PATHNAME

}  // namespace

uint32_t InstallDriver(const wchar_t* infPath, const wchar_t* hardwareId, uint32_t windowsVersion) {
    std::wstring fullPath;
    // A path that does not fit the system's limit is refused here rather
    // than handed on cut or undefined.
    if (!os::GetFullPathName(infPath, PATH_CHARACTERS, &fullPath)) return WIN_ERROR_BAD_PATHNAME;

    // Older systems know no non-interactive installation.
    uint32_t flags = os::INSTALL_FLAG_FORCE;
    if (windowsVersion >= WINDOWS_SERVER2003) flags |= os::INSTALL_FLAG_NON_INTERACTIVE;

    bool restart = false;
    uint32_t error = os::UpdateDriverForPlugAndPlayDevices(hardwareId, fullPath.c_str(), flags, &restart);
    if (error != 0) return error;
    return restart ? INFLOAD_RESTART_REQUIRED : INFLOAD_SUCCESS;
}

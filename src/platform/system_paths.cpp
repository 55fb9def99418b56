#include "platform/system_paths.h"

#include <string>

#include "os/process.h"

namespace {

const char SAVED_SETTINGS_NAME[] = "\\MRXSYSTEM\\flash.pmc.settings";

}  // namespace

CWString GetModuleDirectory() {
    std::wstring path = os::GetModuleFileName();
    size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return CWString();
    return CWString(path.substr(0, slash).c_str());
}

CWString GetSystemDirectoryPath() {
    CWString path(os::GetSystemWindowsDirectory().c_str());
    path.Append(L"\\system32");
    return path;
}

CWString GetSavedSettingsPath() {
    std::string path;
    // An empty value counts as unset, as it does for the debug log's.
    if (!os::GetEnvironmentVariable("ZVFLASHSETTINGS", &path) || path.empty()) {
        // The drive: "C:" of "C:\Windows\system32".
        path = os::GetSystemDirectoryNarrow().substr(0, 2) + SAVED_SETTINGS_NAME;
    }
    return CWString(path.c_str());
}

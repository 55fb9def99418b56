#include "platform/system_paths.h"

#include <string>

#include "os/process.h"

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

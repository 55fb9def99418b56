#include <string>

#include "infload/infload_steps.h"
#include "os/file.h"
#include "os/plug_and_play.h"
#include "os/process.h"

bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    return name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool RemoveInf(const std::wstring& infName) {
    bool available = false;
    if (os::UninstallOemInf(infName.c_str(), &available)) return true;

    // By hand: the INF in the Windows INF directory and its precompiled
    // ".PNF" beside it. The name comes from the registry; it must not lead
    // out of that directory, and only a name with a three-letter extension
    // has a ".PNF" of the same stem.
    if (!IsPlainFileName(infName)) return false;
    std::wstring directory;
    if (!os::ExpandEnvironmentStrings(L"%SystemRoot%\\inf\\", &directory)) return false;
    std::wstring path = directory + infName;
    if (!os::FileExists(path.c_str()) || !os::DeleteFile(path.c_str())) return false;
    if (infName.size() < 5 || infName[infName.size() - 4] != L'.') return false;
    path.replace(path.size() - 4, 4, L".PNF");
    return os::DeleteFile(path.c_str());
}

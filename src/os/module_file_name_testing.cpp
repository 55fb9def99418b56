#include "os/no_destructor.h"
#include "os/process.h"

namespace os {
namespace {

// Read while the library detaches too. Empty in the product, so it holds no
// heap block that would be reported once the library is unloaded.
std::wstring& ModuleFileNameOverride() {
    static CNoDestructor<std::wstring> path;
    return path.Get();
}

}  // namespace

void SetModuleFileNameForTesting(const std::wstring& path) { ModuleFileNameOverride() = path; }

const std::wstring& GetModuleFileNameForTesting() { return ModuleFileNameOverride(); }

}  // namespace os

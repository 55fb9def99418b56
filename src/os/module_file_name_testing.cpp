#include "os/process.h"

namespace os {
namespace {

std::wstring& ModuleFileNameOverride() {
    static std::wstring* path = new std::wstring();  // never destroyed: read at exit too
    return *path;
}

}  // namespace

void SetModuleFileNameForTesting(const std::wstring& path) {
    ModuleFileNameOverride() = path;
}

const std::wstring& GetModuleFileNameForTesting() {
    return ModuleFileNameOverride();
}

}  // namespace os

/*
 * Wraps a dlopen handle. Load first drops any earlier library, maps the Windows-style path to a
 * host path, and opens it with every symbol bound at once and kept local. A failed load leaves the
 * object empty and puts dlerror's text in error. Unload and the destructor close the handle.
 */
#include "os/library.h"

#include <dlfcn.h>

#include "os/posix/convert.h"

namespace os {

CLibrary::~CLibrary() { Unload(); }

bool CLibrary::Load(const wchar_t* path, std::string* error) {
    Unload();
    if (path == nullptr) {
        if (error != nullptr) *error = "no library path";
        return false;
    }
    m_pHandle = dlopen(posix::MapPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_pHandle == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = reason != nullptr ? reason : "unknown error";
    }
    return m_pHandle != nullptr;
}

void CLibrary::Unload() {
    if (m_pHandle == nullptr) return;
    dlclose(m_pHandle);
    m_pHandle = nullptr;
}

void* CLibrary::GetSymbol(const char* name) const {
    if (m_pHandle == nullptr || name == nullptr) return nullptr;
    return dlsym(m_pHandle, name);
}

}  // namespace os

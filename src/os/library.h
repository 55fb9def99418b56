// Loading a shared library and finding its exports.
#pragma once

#include <string>

namespace os {

class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary();
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    // On failure, error receives the system's reason.
    bool Load(const wchar_t* path, std::string* error);
    void Unload();
    bool IsLoaded() const { return m_pHandle != nullptr; }
    void* GetSymbol(const char* name) const;

private:
    void* m_pHandle = nullptr;
};

}  // namespace os

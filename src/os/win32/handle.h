// Owners of Windows handles, closed when the owner goes.
#pragma once

#include "os/win32/windows_api.h"

namespace os {
namespace win32 {

// A kernel object handle (CloseHandle). Null and INVALID_HANDLE_VALUE both
// mean "none".
class CHandle {
public:
    CHandle() = default;
    explicit CHandle(HANDLE handle) : m_Handle(handle) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    HANDLE Get() const { return m_Handle; }
    bool IsValid() const { return m_Handle != nullptr && m_Handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle = nullptr) {
        if (IsValid()) CloseHandle(m_Handle);
        m_Handle = handle;
    }

private:
    HANDLE m_Handle = nullptr;
};

// A directory search (FindClose).
class CFindHandle {
public:
    explicit CFindHandle(HANDLE handle) : m_Handle(handle) {}
    ~CFindHandle() {
        if (IsValid()) FindClose(m_Handle);
    }
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;

    HANDLE Get() const { return m_Handle; }
    bool IsValid() const { return m_Handle != INVALID_HANDLE_VALUE && m_Handle != nullptr; }

private:
    HANDLE m_Handle;
};

// An open registry key (RegCloseKey).
class CRegistryKey {
public:
    explicit CRegistryKey(HKEY key) : m_Key(key) {}
    ~CRegistryKey() {
        if (IsValid()) RegCloseKey(m_Key);
    }
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    HKEY Get() const { return m_Key; }
    bool IsValid() const { return m_Key != nullptr && m_Key != static_cast<HKEY>(INVALID_HANDLE_VALUE); }

private:
    HKEY m_Key;
};

}  // namespace win32
}  // namespace os

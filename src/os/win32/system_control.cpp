/*
 * Wraps Win32 calls for the shutdown privilege, an immediate forced restart, page locking and the
 * packed system version.
 */
#include "os/system_control.h"

#include "os/win32/handle.h"

namespace os {

// Enables SeShutdownPrivilege in this process's token, which InitiateSystemShutdownW requires
// before it will restart the machine.
bool EnableShutdownPrivilege() {
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &opened)) return false;
    win32::CHandle token(opened);
    TOKEN_PRIVILEGES privileges;
    ZeroMemory(&privileges, sizeof privileges);
    // Enabling an unknown privilege would adjust whatever the zeroed
    // identifier names: a failed look-up ends here.
    if (!LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) return false;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    return AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr) != FALSE;
}

bool InitiateSystemRestart() {
    // A writable array, because the API takes a non-const message pointer.
    wchar_t message[] = L"";
    // Targets the local machine with no delay, closes applications without asking and restarts
    // afterwards.
    return InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE) != FALSE;
}

bool LockMemory(void* address, size_t size) { return VirtualLock(address, size) != FALSE; }

bool UnlockMemory(void* address, size_t size) { return VirtualUnlock(address, size) != FALSE; }

uint32_t GetPackedVersion() { return static_cast<uint32_t>(GetVersion()); }

}  // namespace os

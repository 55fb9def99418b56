/*
 * Implements Windows system access: fixed names, a version unpacked from one number, a restart
 * after gaining the shutdown privilege, and physical-memory reads forwarded to the free function.
 */
#include "platform/windows_system_access.h"

#include "os/system_control.h"
#include "platform/physical_memory.h"

CWindowsSystemAccess::~CWindowsSystemAccess() = default;

CWString CWindowsSystemAccess::GetPlatformName() { return CWString(L"Windows"); }

CWString CWindowsSystemAccess::GetOsName() { return CWString(L"Windows"); }

CWString CWindowsSystemAccess::GetOsVersion() {
    const uint32_t packed = os::GetPackedVersion();
    CWString version;
    // Low byte first, then the next: 0x0A06 prints "6.10".
    version.Format(L"%d.%d", static_cast<int>(packed & 0xFF), static_cast<int>((packed >> 8) & 0xFF));
    return version;
}

bool CWindowsSystemAccess::Reboot() {
    if (!os::EnableShutdownPrivilege()) return false;
    return os::InitiateSystemRestart();
}

bool CWindowsSystemAccess::ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) {
    return ::ReadPhysicalMemory(address, buffer, length);
}

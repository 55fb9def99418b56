/*
 * Names the system I/O driver and its two places: the file name follows bitness and WOW64, the
 * source lies beside the host executable, and the target lies under system32\drivers.
 */
#include "platform/sysio_driver.h"

#include "os/file.h"
#include "platform/system_paths.h"
#include "platform/wow64.h"

SysioDriverDescriptor::SysioDriverDescriptor()
    : fileName(SysioDriverFileName(sizeof(void*) == 8, IsWow64())),
      serviceName(L"mrxsysio"),
      displayName(L"Tolvex General System I/O Driver") {}

const wchar_t* SysioDriverFileName(bool is64BitProcess, bool isWow64) {
    return is64BitProcess || isWow64 ? L"mrxsysio64.sys" : L"mrxsysio.sys";
}

CWString SysioDriverSource(const SysioDriverDescriptor& descriptor) {
    return GetModuleDirectory() + L"\\" + descriptor.fileName;
}

CWString SysioDriverTarget(const SysioDriverDescriptor& descriptor) {
    return GetSystemDirectoryPath() + L"\\drivers" + L"\\" + descriptor.fileName;
}

bool IsRemotePath(const CWString& path) {
    // Any path whose second character is no colon, a UNC path included, counts as remote without
    // asking the system.
    if (path.GetAt(1) != L':') return true;
    const wchar_t root[] = {path.GetAt(0), L':', L'\\', 0};
    return os::GetDriveType(root) == os::DriveType::Remote;
}

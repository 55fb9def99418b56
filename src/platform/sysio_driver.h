// The system I/O driver, through which physical memory is read: installed
// as a kernel service the first time it is needed, removed at cleanup.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"

// True while this process has the system I/O driver installed and started.
extern bool g_SysioInstalled;

// Polls of a start that has not reached the running state yet, 100 ms
// apart: about a minute.
constexpr uint32_t SYSIO_START_POLLS = 600;
constexpr uint32_t SYSIO_START_POLL_MS = 100;
// Files are compared in chunks of this size.
constexpr uint32_t SYSIO_COMPARE_CHUNK = 0x4000;

// A value in the service's key that marks a service as this plug-in's:
// created by it, and with SYSIO_MARK_COPY its image is a copy that the
// plug-in put into the drivers directory. Another program's service of the
// driver's name has no mark and is left as it is found.
constexpr const wchar_t* SYSIO_MARK_VALUE = L"KestrelInstaller";
constexpr uint32_t SYSIO_MARK_SERVICE = 1;
constexpr uint32_t SYSIO_MARK_COPY = 2;

struct SysioDriverDescriptor {
    SysioDriverDescriptor();

    CWString fileName;
    CWString serviceName;
    CWString displayName;
};

// "mrxsysio64.sys" for a 64-bit process and for a 32-bit one on 64-bit
// Windows, "mrxsysio.sys" for a 32-bit one on 32-bit Windows.
const wchar_t* SysioDriverFileName(bool is64BitProcess, bool isWow64);

// The driver file beside the host program, and its place in the drivers
// directory when it has to be copied there.
CWString SysioDriverSource(const SysioDriverDescriptor& descriptor);
CWString SysioDriverTarget(const SysioDriverDescriptor& descriptor);

// A path on a network drive, or one without a drive letter (UNC).
bool IsRemotePath(const CWString& path);

// Stops and deletes a service of the driver's name left by this plug-in,
// copies the file to the drivers directory when it lies on a network,
// creates the service and starts it. Another program's service of that name
// is used as it is (started when it was stopped). The result is stored in
// g_SysioInstalled.
bool InstallSysioDriver();
// Clears g_SysioInstalled; stops and deletes the service and takes back what
// the installation changed in the drivers directory. Another program's
// driver stays as it was found, stopped again if the installation started
// it. True when the service was stopped and deleted, or the other program's
// driver is as it was.
bool RemoveSysioDriver();

// The system services of a Windows server: the version, restart, physical
// memory through the system I/O driver, and the health driver's log and
// named variables. Each request opens its device and closes it again.
#pragma once

#include "platform/system_access.h"

class CWindowsSystemAccess : public CSystemAccess {
public:
    ~CWindowsSystemAccess() override;
    CWString GetPlatformName() override;
    CWString GetOsName() override;
    // "%d.%d" of the major and minor version.
    CWString GetOsVersion() override;
    bool Reboot() override;
    bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) override;
    // Stamps the record with the local time and hands it to the health
    // driver; true only when the driver accepted it.
    bool WriteHealthLog(const HealthLogRecord& record) override;
    // False when the variable is longer than capacity; the buffer keeps its
    // contents then.
    bool ReadSystemVariable(const char* name, void* buffer, uint32_t capacity, uint32_t* length) override;
    bool ReadSystemVariableExact(const char* name, void* buffer, uint32_t size) override;
    // Data longer than the record's 256 bytes is refused.
    bool WriteSystemVariable(const char* name, const void* data, uint32_t length) override;
};

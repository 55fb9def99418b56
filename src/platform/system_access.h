// The operating-system services the flash engine uses, behind one abstract
// class; CWindowsSystemAccess is the implementation for this system.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"
#include "platform/health_log_record.h"

constexpr uint16_t HEALTH_LOG_CLASS_20 = 0x20;
constexpr uint16_t HEALTH_LOG_CLASS_21 = 0x21;
constexpr uint16_t HEALTH_LOG_CODE_CLASS_20 = 1;
constexpr uint16_t HEALTH_LOG_CODE_CLASS_21 = 2;
constexpr uint8_t HEALTH_LOG_RECORD_FORMAT = 2;

// The operations keep this order: their slots are part of the class's face.
class CSystemAccess {
public:
    virtual ~CSystemAccess();
    virtual CWString GetPlatformName() = 0;
    virtual CWString GetOsName() = 0;
    virtual CWString GetOsVersion() = 0;
    // Name, " version ", version; the version is asked for first.
    virtual CWString GetOsDescription();
    virtual bool Reboot() = 0;
    virtual bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) = 0;
    // Health log records of class 0x20 code 1 and class 0x21 code 2 with the
    // narrow text, cut to 227 characters; the result is WriteHealthLog's.
    virtual bool LogClass20Event(const CWString& text);
    virtual bool LogClass21Event(const CWString& text);
    virtual bool WriteHealthLog(const HealthLogRecord& record) = 0;
    virtual bool ReadSystemVariable(const char* name, void* buffer, uint32_t capacity, uint32_t* length) = 0;
    // True only when the variable is exactly size bytes long.
    virtual bool ReadSystemVariableExact(const char* name, void* buffer, uint32_t size) = 0;
    virtual bool WriteSystemVariable(const char* name, const void* data, uint32_t length) = 0;

private:
    bool LogEvent(uint16_t eventClass, uint16_t eventCode, const CWString& text);
};

/*
 * Gives the abstract system-access class its shared behaviour. The OS description is built from
 * the derived class's name and version. Both health-log events go through LogEvent, which fills a
 * zeroed record and hands it to WriteHealthLog.
 */
#include "platform/system_access.h"

#include <cstring>

CSystemAccess::~CSystemAccess() = default;

CWString CSystemAccess::GetOsDescription() {
    const CWString version = GetOsVersion();
    const CWString name = GetOsName();
    return name + L" version " + version;
}

bool CSystemAccess::LogClass20Event(const CWString& text) {
    return LogEvent(HEALTH_LOG_CLASS_20, HEALTH_LOG_CODE_CLASS_20, text);
}

bool CSystemAccess::LogClass21Event(const CWString& text) {
    return LogEvent(HEALTH_LOG_CLASS_21, HEALTH_LOG_CODE_CLASS_21, text);
}

bool CSystemAccess::LogEvent(uint16_t eventClass, uint16_t eventCode, const CWString& text) {
    HealthLogRecord record;
    std::memset(&record, 0, sizeof record);
    record.recordFormat = HEALTH_LOG_RECORD_FORMAT;
    record.eventClass = eventClass;
    record.eventCode = eventCode;

    const char* narrow = text.GetNarrow();
    size_t length = std::strlen(narrow);
    if (length > HEALTH_LOG_TEXT_MAX) length = HEALTH_LOG_TEXT_MAX;
    std::memcpy(record.text, narrow, length);
    record.terminator = 0;
    // The length counts header, text and terminating zero: 10 characters give 10 +
    // HEALTH_LOG_HEADER_SIZE + 1.
    record.length = static_cast<uint16_t>(length + HEALTH_LOG_HEADER_SIZE + 1);
    return WriteHealthLog(record);
}

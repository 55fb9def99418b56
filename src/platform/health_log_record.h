// The record that the server's health log keeps for an event: 256 bytes,
// little-endian like the machine it is written on.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t HEALTH_LOG_RECORD_SIZE = 256;
// Bytes before the text; the text's NUL counts towards the length as well.
constexpr uint32_t HEALTH_LOG_HEADER_SIZE = 28;
constexpr uint32_t HEALTH_LOG_TEXT_MAX = 227;

struct HealthLogRecord {
    uint16_t length;  // header + text + its NUL
    uint8_t reserved[4];
    uint8_t writerMark;    // 1, set when the record is written
    uint8_t recordFormat;  // 2, set by the event builders
    uint16_t eventClass;
    uint16_t eventCode;
    // year / 100, year % 100, month, day, hour, minute; twice.
    uint8_t time[6];
    uint8_t timeCopy[6];
    uint32_t writerCount;  // 1, set when the record is written
    char text[HEALTH_LOG_TEXT_MAX];
    uint8_t terminator;  // always 0
};

static_assert(sizeof(HealthLogRecord) == HEALTH_LOG_RECORD_SIZE, "the health log record is 256 bytes");
static_assert(offsetof(HealthLogRecord, writerMark) == 6, "byte 6");
static_assert(offsetof(HealthLogRecord, eventClass) == 8, "class at 8");
static_assert(offsetof(HealthLogRecord, time) == 12, "time at 12");
static_assert(offsetof(HealthLogRecord, timeCopy) == 18, "time copy at 18");
static_assert(offsetof(HealthLogRecord, writerCount) == 24, "bytes 24-27");
static_assert(offsetof(HealthLogRecord, text) == HEALTH_LOG_HEADER_SIZE, "text at 28");
static_assert(offsetof(HealthLogRecord, terminator) == 255, "last byte");

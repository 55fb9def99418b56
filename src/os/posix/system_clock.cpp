/*
 * Supplies the tick count, sleep and local time from the real clocks, or from the virtual clock
 * whenever UsesVirtualClock says so. It also converts between LocalTime and struct tm in both
 * directions, and formats dates and times with the locale's strftime representations.
 */
#include <time.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "os/backend.h"
#include "os/clock.h"
#include "os/posix/virtual_clock.h"

namespace os {
namespace backend {

uint32_t SystemTickCount() {
    if (posix::UsesVirtualClock()) return posix::VirtualTickCount();
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The milliseconds are truncated to 32 bits, so the count wraps about every 49.7 days.
    uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(milliseconds);
}

void SystemSleep(uint32_t milliseconds) {
    if (posix::UsesVirtualClock()) {
        posix::VirtualSleep(milliseconds);
        return;
    }
    struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into pause, so after an interruption the loop sleeps
    // only the remainder.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

LocalTime SystemLocalTime() {
    if (posix::UsesVirtualClock()) return posix::VirtualLocalTime();
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return posix::LocalTimeAt(now);
}

}  // namespace backend

namespace posix {

LocalTime LocalTimeAt(const struct timespec& moment) {
    struct tm parts;
    localtime_r(&moment.tv_sec, &parts);
    LocalTime time;
    time.year = static_cast<uint16_t>(parts.tm_year + 1900);
    time.month = static_cast<uint16_t>(parts.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    time.day = static_cast<uint16_t>(parts.tm_mday);
    time.hour = static_cast<uint16_t>(parts.tm_hour);
    time.minute = static_cast<uint16_t>(parts.tm_min);
    time.second = static_cast<uint16_t>(parts.tm_sec);
    // Nanoseconds are truncated to whole milliseconds, e.g. 999999999 becomes 999.
    time.milliseconds = static_cast<uint16_t>(moment.tv_nsec / 1000000);
    return time;
}

}  // namespace posix

namespace {

std::string Format(const char* format, const LocalTime& time) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_wday = time.dayOfWeek;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    parts.tm_isdst = -1;
    char buffer[64];
    // strftime returns 0 when the text does not fit in 64 bytes, and the result is then an empty
    // string.
    size_t length = strftime(buffer, sizeof buffer, format, &parts);
    return std::string(buffer, length);
}

}  // namespace

// The locale's own date and time representations.
std::string FormatLocalDate(const LocalTime& time) { return Format("%x", time); }
std::string FormatLocalTime(const LocalTime& time) { return Format("%X", time); }

}  // namespace os

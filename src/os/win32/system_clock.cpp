/*
 * Supplies the backend's tick count, sleep and local time from Win32. It also formats a LocalTime
 * as date or time text in the user's locale, after copying it field for field into a SYSTEMTIME.
 */
#include "os/backend.h"
#include "os/clock.h"
#include "os/win32/windows_api.h"

namespace os {
namespace backend {

// Milliseconds since boot; the count wraps to zero after about 49.7 days.
uint32_t SystemTickCount() { return ::GetTickCount(); }

void SystemSleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

LocalTime SystemLocalTime() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth,  now.wDayOfWeek, now.wDay,
                     now.wHour, now.wMinute, now.wSecond,    now.wMilliseconds};
}

}  // namespace backend

namespace {

SYSTEMTIME ToSystemTime(const LocalTime& time) {
    SYSTEMTIME out;
    out.wYear = time.year;
    out.wMonth = time.month;
    out.wDayOfWeek = time.dayOfWeek;
    out.wDay = time.day;
    out.wHour = time.hour;
    out.wMinute = time.minute;
    out.wSecond = time.second;
    out.wMilliseconds = time.milliseconds;
    return out;
}

}  // namespace

std::string FormatLocalDate(const LocalTime& time) {
    SYSTEMTIME when = ToSystemTime(time);
    char buffer[64];
    int length = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &when, nullptr, buffer, sizeof buffer);
    // The returned length counts the terminating NUL, so 9 means 8 characters of text; zero, on
    // failure or for text longer than 63 characters, gives an empty string.
    return length > 0 ? std::string(buffer, static_cast<size_t>(length - 1)) : std::string();
}

std::string FormatLocalTime(const LocalTime& time) {
    SYSTEMTIME when = ToSystemTime(time);
    char buffer[64];
    int length = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &when, nullptr, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length - 1)) : std::string();
}

}  // namespace os

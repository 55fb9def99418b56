// Time. Every sleep, tick count and local time of the product goes through
// one clock, which tests replace with a virtual one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace os {

struct LocalTime {
    uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual uint32_t GetTickCount() = 0;  // milliseconds, wraps
    virtual void Sleep(uint32_t milliseconds) = 0;
    virtual LocalTime GetLocalTime() = 0;
};

// The clock in use: the system clock unless a test installed another.
IClock& Clock();
// Installs a clock (null restores the system clock). Not thread-safe: tests
// install their clock before starting anything.
void SetClock(IClock* clock);

inline uint32_t GetTickCount() { return Clock().GetTickCount(); }
inline void Sleep(uint32_t milliseconds) { Clock().Sleep(milliseconds); }

// Date and time texts in the user's default format (GetDateFormatA and
// GetTimeFormatA with the user's default locale and no explicit format).
std::string FormatLocalDate(const LocalTime& time);
std::string FormatLocalTime(const LocalTime& time);

// A clock that only moves when slept on or advanced: minutes of mandated
// waiting pass at once.
class CVirtualClock : public IClock {
public:
    explicit CVirtualClock(uint32_t startTick = 1000) : m_Tick(startTick) {}
    uint32_t GetTickCount() override { return m_Tick; }
    // Yields, so a loop that waits on another thread still lets it run.
    void Sleep(uint32_t milliseconds) override {
        m_Tick += milliseconds;
        m_Slept += milliseconds;
        std::this_thread::yield();
    }
    LocalTime GetLocalTime() override { return m_Time; }
    void Advance(uint32_t milliseconds) { m_Tick += milliseconds; }
    uint64_t TotalSlept() const { return m_Slept; }
    void SetLocalTime(const LocalTime& time) { m_Time = time; }

private:
    // Both the waiting thread and a worker may sleep on it.
    std::atomic<uint32_t> m_Tick;
    std::atomic<uint64_t> m_Slept{0};
    LocalTime m_Time{2026, 12, 6, 12, 13, 14, 15, 0};
};

}  // namespace os

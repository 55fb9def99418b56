/*
 * Tests the os clock and debug output layer. An installed virtual clock answers os::Clock,
 * GetTickCount and Sleep until SetClock(nullptr) puts another clock back. The system clock's local
 * time falls within calendar ranges, and the local formatters show the given fields. A debug
 * output observer receives text only while it is set.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "os/clock.h"
#include "os/debug_output.h"

namespace {

TEST(ClockTest, InstalledVirtualClockServesEveryCallUntilRemoved) {
    os::CVirtualClock clock(5000);
    os::SetClock(&clock);
    EXPECT_EQ(&os::Clock(), &clock);
    EXPECT_EQ(os::GetTickCount(), 5000u);
    // Sleeping on the virtual clock moves its ticks at once without waiting: 5000 + 300000 + the 7
    // from Advance gives 305007, while TotalSlept counts only the 300000 slept.
    os::Sleep(300000);  // five minutes, at once
    clock.Advance(7);
    EXPECT_EQ(os::GetTickCount(), 305007u);
    EXPECT_EQ(clock.TotalSlept(), 300000u);
    os::SetClock(nullptr);
    EXPECT_NE(&os::Clock(), &clock);
}

TEST(ClockTest, SystemLocalTimeHasCalendarFields) {
    os::LocalTime now = os::Clock().GetLocalTime();
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.dayOfWeek, 6);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.milliseconds, 999);
}

TEST(ClockTest, LocalFormatsShowTheGivenFields) {
    // The name is copied into a string before the next setlocale call, so the C locale can be
    // switched off again before the checks.
    std::string saved = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    os::LocalTime when{2031, 11, 5, 7, 8, 42, 59, 0};
    std::string date = os::FormatLocalDate(when);
    std::string time = os::FormatLocalTime(when);
    setlocale(LC_ALL, saved.c_str());
    // Only substrings are checked, so any field order or separator the formatter picks passes.
    EXPECT_NE(date.find("11"), std::string::npos) << date;
    EXPECT_NE(date.find("7"), std::string::npos) << date;
    EXPECT_NE(date.find("31"), std::string::npos) << date;
    EXPECT_NE(time.find("8"), std::string::npos) << time;
    EXPECT_NE(time.find("42"), std::string::npos) << time;
    EXPECT_NE(time.find("59"), std::string::npos) << time;
}

std::string g_Seen;
void Observe(const char* text) { g_Seen += text; }

TEST(DebugOutputTest, ObserverReceivesTheTextInstead) {
    g_Seen.clear();
    os::SetDebugOutputObserver(Observe);
    os::OutputDebugString("KestrelInstaller!DllMain: attach\n");
    // A null string is sent while the observer is set, and the expected text shows it adds
    // nothing.
    os::OutputDebugString(nullptr);
    os::SetDebugOutputObserver(nullptr);
    os::OutputDebugString("not observed\n");
    EXPECT_EQ(g_Seen, "KestrelInstaller!DllMain: attach\n");
}

}  // namespace

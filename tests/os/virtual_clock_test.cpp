// The POSIX backend's process-wide virtual clock. The clock counts the
// threads that used it until they end, so every use here is on a thread of
// its own that says when it ends (CThread's do so themselves): the test
// program's main thread, once counted, would hold the clock back while it
// waits for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/posix/virtual_clock.h"

namespace {

using os::posix::EndVirtualClockThread;
using os::posix::VirtualLocalTime;
using os::posix::VirtualSleep;
using os::posix::VirtualTickCount;

uint32_t SecondsOfDay(const os::LocalTime& time) { return time.hour * 3600u + time.minute * 60u + time.second; }

TEST(VirtualClockTest, SleepingThreadsPassTimeAtOnceAndAgreeOnIt) {
    // Both threads count before either sleeps: a thread that has not used
    // the clock yet does not hold it back.
    uint32_t start = 0, pollerEnd = 0, sleeperEnd = 0;
    std::atomic<bool> sleeperCounted{false}, pollerCounted{false};
    std::thread sleeper([&] {
        VirtualTickCount();
        sleeperCounted = true;
        while (!pollerCounted) std::this_thread::yield();
        VirtualSleep(60000);
        sleeperEnd = VirtualTickCount();
        EndVirtualClockThread();
    });
    std::thread poller([&] {
        while (!sleeperCounted) std::this_thread::yield();
        start = VirtualTickCount();
        pollerCounted = true;
        for (int i = 0; i < 600; ++i) VirtualSleep(100);
        pollerEnd = VirtualTickCount();
        EndVirtualClockThread();
    });
    poller.join();
    sleeper.join();
    EXPECT_EQ(pollerEnd - start, 60000u);
    EXPECT_EQ(sleeperEnd - start, 60000u);
}

TEST(VirtualClockTest, ABusyThreadHoldsTheClockBackForNoLongerThanTheSleep) {
    std::atomic<bool> counted{false}, slept{false};
    uint32_t before = 0, after = 0;
    std::thread busy([&] {
        before = VirtualTickCount();
        counted = true;
        while (!slept) std::this_thread::yield();
        after = VirtualTickCount();
        EndVirtualClockThread();
    });
    while (!counted) std::this_thread::yield();
    const auto realStart = std::chrono::steady_clock::now();
    std::thread sleeper([&] {
        VirtualSleep(40);
        slept = true;
        EndVirtualClockThread();
    });
    sleeper.join();
    busy.join();
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(35));
    EXPECT_EQ(after - before, 40u);
}

TEST(VirtualClockTest, AnEndedThreadNoLongerCounts) {
    std::thread([] {
        VirtualTickCount();
        EndVirtualClockThread();
    }).join();
    const auto realStart = std::chrono::steady_clock::now();
    std::thread([] {
        VirtualSleep(10 * 60 * 1000);
        EndVirtualClockThread();
    }).join();
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(60));
}

TEST(VirtualClockTest, LocalTimeFollowsVirtualTime) {
    std::thread([] {
        os::LocalTime before = VirtualLocalTime();
        VirtualSleep(90 * 1000);
        os::LocalTime after = VirtualLocalTime();
        EXPECT_EQ((SecondsOfDay(after) + 86400u - SecondsOfDay(before)) % 86400u, 90u);
        EXPECT_EQ(after.milliseconds, before.milliseconds);
        EndVirtualClockThread();
    }).join();
}

}  // namespace

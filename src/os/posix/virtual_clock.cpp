#include "os/posix/virtual_clock.h"

#include <dlfcn.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "os/no_destructor.h"

namespace os {
namespace posix {

// The threads the clock follows at most; a thread beyond them does not
// count, so it never holds the clock back.
constexpr size_t MAX_CLOCK_THREADS = 64;

// One per process: what every copy of the backend in it shares. Fixed
// arrays: it allocates nothing, so a copy of the backend in a library that
// is unloaded leaves nothing behind.
struct VirtualClockState {
    VirtualClockState() {
        clock_gettime(CLOCK_MONOTONIC, &startTick);
        clock_gettime(CLOCK_REALTIME, &startTime);
    }

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t now = 0;                      // virtual milliseconds since the first use
    pthread_t threads[MAX_CLOCK_THREADS];  // the threads that used the clock and still run
    size_t threadCount = 0;
    uint64_t wakeUps[MAX_CLOCK_THREADS];  // one per sleeping thread that counts
    size_t sleeperCount = 0;
    struct timespec startTick;
    struct timespec startTime;
};

}  // namespace posix
}  // namespace os

// The process's clock, for the copies of the backend in libraries the
// program loads; only programs link this name into their dynamic symbols.
extern "C" __attribute__((visibility("default"))) void* KestrelVirtualClockState() {
    static os::CNoDestructor<os::posix::VirtualClockState> s_State;
    return &s_State.Get();
}

namespace os {
namespace posix {
namespace {

VirtualClockState& State() {
    static VirtualClockState* s_pState = [] {
        void* exported = dlsym(RTLD_DEFAULT, "KestrelVirtualClockState");
        auto locate = exported != nullptr ? reinterpret_cast<void* (*)()>(exported) : &KestrelVirtualClockState;
        return static_cast<VirtualClockState*>(locate());
    }();
    return *s_pState;
}

// With every thread of the clock asleep, time moves to the earliest wake-up.
void AdvanceIfAllAsleepLocked(VirtualClockState& state) {
    if (state.sleeperCount == 0 || state.sleeperCount < state.threadCount) return;
    const uint64_t earliest = *std::min_element(state.wakeUps, state.wakeUps + state.sleeperCount);
    if (earliest > state.now) state.now = earliest;
    state.changed.notify_all();
}

bool SameThread(pthread_t a, pthread_t b) { return pthread_equal(a, b) != 0; }

// Whether this thread counts, as this copy of the backend knows it; the
// state's list decides. No destructor: one would keep the plug-in loaded
// until the thread ends.
thread_local bool t_Counted = false;

// With the state's lock held: whether this thread counts, counting it from
// its first use. A thread may come through two copies of the backend; it
// counts once.
bool CountLocked(VirtualClockState& state) {
    const pthread_t self = pthread_self();
    if (!t_Counted) {
        t_Counted = true;
        if (std::none_of(state.threads, state.threads + state.threadCount,
                         [&](pthread_t thread) { return SameThread(thread, self); }) &&
            state.threadCount < MAX_CLOCK_THREADS) {
            state.threads[state.threadCount++] = self;
        }
    }
    return std::any_of(state.threads, state.threads + state.threadCount,
                       [&](pthread_t thread) { return SameThread(thread, self); });
}

}  // namespace

bool UsesVirtualClock() {
    static const bool s_Virtual = [] {
        const char* text = getenv(SIM_CLOCK_ENVIRONMENT);
        return text != nullptr && strcmp(text, SIM_CLOCK_VIRTUAL) == 0;
    }();
    return s_Virtual;
}

uint32_t VirtualTickCount() {
    VirtualClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CountLocked(state);
    const uint64_t start = static_cast<uint64_t>(state.startTick.tv_sec) * 1000u +
                           static_cast<uint64_t>(state.startTick.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(start + state.now);
}

void VirtualSleep(uint32_t milliseconds) {
    VirtualClockState& state = State();
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        const bool counted = CountLocked(state);
        const uint64_t wakeUp = state.now + milliseconds;
        if (counted) state.wakeUps[state.sleeperCount++] = wakeUp;
        AdvanceIfAllAsleepLocked(state);
        // The real-time bound: a thread that holds the clock back never
        // makes a sleep longer than it is.
        const auto latest = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (state.now < wakeUp) {
            if (state.changed.wait_until(lock, latest) == std::cv_status::timeout && state.now < wakeUp) {
                state.now = wakeUp;
                state.changed.notify_all();
            }
        }
        if (counted) {
            uint64_t* end = state.wakeUps + state.sleeperCount;
            *std::find(state.wakeUps, end, wakeUp) = *(end - 1);
            --state.sleeperCount;
        }
    }
    // As a real sleep would, lets the threads that were waiting for this one run.
    std::this_thread::yield();
}

void EndVirtualClockThread() {
    VirtualClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    t_Counted = false;
    const pthread_t self = pthread_self();
    pthread_t* end = state.threads + state.threadCount;
    pthread_t* found = std::find_if(state.threads, end, [&](pthread_t thread) { return SameThread(thread, self); });
    if (found != end) {
        *found = *(end - 1);
        --state.threadCount;
    }
    AdvanceIfAllAsleepLocked(state);
}

LocalTime VirtualLocalTime() {
    VirtualClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    CountLocked(state);
    const uint64_t nanoseconds = static_cast<uint64_t>(state.startTime.tv_nsec) + (state.now % 1000u) * 1000000u;
    struct timespec at;
    at.tv_sec = state.startTime.tv_sec + static_cast<time_t>(state.now / 1000u + nanoseconds / 1000000000u);
    at.tv_nsec = static_cast<long>(nanoseconds % 1000000000u);
    return LocalTimeAt(at);
}

}  // namespace posix
}  // namespace os

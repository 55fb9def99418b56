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
#include <set>
#include <thread>
#include <vector>

#include "os/no_destructor.h"

namespace os {
namespace posix {

// One per process: what every copy of the backend in it shares.
struct VirtualClockState {
    VirtualClockState() {
        clock_gettime(CLOCK_MONOTONIC, &startTick);
        clock_gettime(CLOCK_REALTIME, &startTime);
    }

    std::mutex mutex;
    std::condition_variable changed;
    uint64_t now = 0;                   // virtual milliseconds since the first use
    std::vector<pthread_t> threads;     // the threads that used the clock and still run
    std::multiset<uint64_t> wakeUps;    // one per sleeping thread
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
    if (state.wakeUps.empty() || state.wakeUps.size() < state.threads.size()) return;
    const uint64_t earliest = *state.wakeUps.begin();
    if (earliest > state.now) state.now = earliest;
    state.changed.notify_all();
}

bool SameThread(pthread_t a, pthread_t b) { return pthread_equal(a, b) != 0; }

// Whether this thread counts, as this copy of the backend knows it; the
// state's list decides. No destructor: one would keep the plug-in loaded
// until the thread ends.
thread_local bool t_Counted = false;

// With the state's lock held. A thread may come through two copies of the
// backend; it counts once.
void CountLocked(VirtualClockState& state) {
    if (t_Counted) return;
    t_Counted = true;
    const pthread_t self = pthread_self();
    for (pthread_t thread : state.threads) {
        if (SameThread(thread, self)) return;
    }
    state.threads.push_back(self);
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
        CountLocked(state);
        const uint64_t wakeUp = state.now + milliseconds;
        auto entry = state.wakeUps.insert(wakeUp);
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
        state.wakeUps.erase(entry);
    }
    // As a real sleep would, lets the threads that were waiting for this one run.
    std::this_thread::yield();
}

void EndVirtualClockThread() {
    VirtualClockState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    t_Counted = false;
    const pthread_t self = pthread_self();
    state.threads.erase(std::remove_if(state.threads.begin(), state.threads.end(),
                                       [&](pthread_t thread) { return SameThread(thread, self); }),
                        state.threads.end());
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

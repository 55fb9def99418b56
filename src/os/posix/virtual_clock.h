// The process's virtual clock, for cross-process tests against the simulated
// server. A test harness switches a process to it with the environment
// variable KESTREL_SIM_CLOCK=virtual (read once, at the clock's first use);
// the port's one clock then reads it instead of the system's.
//
// Virtual time moves only when every thread that uses the clock is asleep
// on it: it then jumps to the earliest wake-up, so minutes of prescribed
// waiting pass at once and every thread sees the same monotonic time. A
// thread that is busy, or blocked elsewhere (a socket, a process wait, a
// condition), holds the clock back; a sleeper that waits for it ends its
// sleep after its length in real time at the latest and moves the clock to
// its wake-up. Virtual time therefore never runs faster than real time
// while some thread works, so no time limit of the product runs out sooner
// than it would for real, and waits between processes stay real: the
// simulated server counts polls, not time.
//
// The local time starts at the real local time of the clock's first use
// and follows virtual time, so the debug log's timestamps show virtual
// elapsed time. A process that carries two copies of this backend (the
// host and the plug-in it loads) keeps one clock: the host exports it and
// the plug-in's copy finds it there.
#pragma once

#include <time.h>

#include <cstdint>

#include "os/clock.h"

namespace os {
namespace posix {

constexpr const char* SIM_CLOCK_ENVIRONMENT = "KESTREL_SIM_CLOCK";
constexpr const char* SIM_CLOCK_VIRTUAL = "virtual";

// Whether this process runs on the virtual clock.
bool UsesVirtualClock();

uint32_t VirtualTickCount();
void VirtualSleep(uint32_t milliseconds);
LocalTime VirtualLocalTime();

// A thread counts from its first use of the clock until it ends; the
// port's thread functions call this as their threads end (a thread started
// otherwise calls it itself, or holds the clock back after its end).
void EndVirtualClockThread();

// The local time of a moment of the real-time clock.
LocalTime LocalTimeAt(const struct timespec& moment);

}  // namespace posix
}  // namespace os

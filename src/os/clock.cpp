/*
 * Every time query goes to one process-wide clock: the clock installed by SetClock if there is
 * one, otherwise a system clock that forwards to the backend and is built on first use.
 */
#include "os/clock.h"

#include <atomic>

#include "os/backend.h"
#include "os/no_destructor.h"

namespace os {
namespace {

class CSystemClock : public IClock {
public:
    uint32_t GetTickCount() override { return backend::SystemTickCount(); }
    void Sleep(uint32_t milliseconds) override { backend::SystemSleep(milliseconds); }
    LocalTime GetLocalTime() override { return backend::SystemLocalTime(); }
};

std::atomic<IClock*> g_pInstalled{nullptr};

// Never destroyed: static destructors and library detach still tell the time.
IClock& SystemClock() {
    static CNoDestructor<CSystemClock> s_System;
    return s_System.Get();
}

}  // namespace

IClock& Clock() {
    // The acquire load pairs with the release store in SetClock, so a clock installed on another
    // thread is seen fully constructed.
    IClock* installed = g_pInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : SystemClock();
}

void SetClock(IClock* clock) { g_pInstalled.store(clock, std::memory_order_release); }

}  // namespace os

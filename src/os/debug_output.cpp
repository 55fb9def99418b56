/*
 * Sends debugger text to the observer that tests set, or to the backend's channel while none is
 * set. A null text goes nowhere.
 */
#include "os/debug_output.h"

#include <atomic>

#include "os/backend.h"

namespace os {
namespace {
std::atomic<DebugOutputObserver> g_Observer{nullptr};
}

void OutputDebugString(const char* text) {
    if (text == nullptr) return;
    DebugOutputObserver observer = g_Observer.load(std::memory_order_acquire);
    if (observer != nullptr) {
        observer(text);
        return;
    }
    backend::WriteDebugOutput(text);
}

void SetDebugOutputObserver(DebugOutputObserver observer) { g_Observer.store(observer, std::memory_order_release); }

}  // namespace os

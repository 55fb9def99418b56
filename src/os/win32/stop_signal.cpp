/*
 * Turns console control events into one process-wide stop event that callers block on.
 */
#include "os/stop_signal.h"

#include "os/win32/windows_api.h"

namespace os {
namespace {

// Manual reset: once asked to stop, the server stays stopping.
HANDLE StopEvent() {
    // Created once, on the first call; it is null if creation failed, which BlockStopSignals
    // reports.
    static HANDLE s_Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return s_Event;
}

// Claims Ctrl+C, Ctrl+Break, close and shutdown; other events go on to the next handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            SetEvent(StopEvent());
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool BlockStopSignals() { return StopEvent() != nullptr && SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0; }

void WaitForStopSignal() { WaitForSingleObject(StopEvent(), INFINITE); }

void RaiseStopSignal() { SetEvent(StopEvent()); }

}  // namespace os

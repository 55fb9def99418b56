#include "os/thread.h"

#include <process.h>

#include "os/win32/windows_api.h"

namespace os {

bool StartThread(ThreadProc proc, void* argument) {
    if (proc == nullptr) return false;
    return _beginthread(proc, 0, argument) != static_cast<uintptr_t>(-1);
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace os

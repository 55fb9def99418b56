#include "os/thread.h"

#include <process.h>

#include "os/win32/windows_api.h"

namespace os {

bool StartThread(ThreadProc proc, void* argument) {
    if (proc == nullptr) return false;
    return _beginthread(proc, 0, argument) != static_cast<uintptr_t>(-1);
}

struct ThreadEntry {
    static unsigned __stdcall Main(void* argument) {
        CThread::Run(static_cast<CThread*>(argument));
        return 0;
    }
};

// _beginthreadex rather than _beginthread: the handle stays open until
// Join, so the wait covers the thread's very end (the runtime's and every
// library's thread-detach code included).
bool CThread::Start(ThreadProc proc, void* argument) {
    if (proc == nullptr || m_Running) return false;
    m_Proc = proc;
    m_Argument = argument;
    uintptr_t handle = _beginthreadex(nullptr, 0, ThreadEntry::Main, this, 0, nullptr);
    if (handle == 0) return false;
    m_Handle = handle;
    m_Running = true;
    return true;
}

void CThread::Join() {
    if (!m_Running) return;
    HANDLE thread = reinterpret_cast<HANDLE>(m_Handle);
    for (;;) {
        // Input already in the queue counts too, not only what arrives later.
        DWORD woken = MsgWaitForMultipleObjectsEx(1, &thread, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woken != WAIT_OBJECT_0 + 1) break;
        PumpMessages();
    }
    CloseHandle(thread);
    m_Running = false;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace os

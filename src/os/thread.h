// Worker threads, the calling thread's message queue, and the fault guard.
#pragma once

#include <cstdint>

namespace os {

using ThreadProc = void (*)(void* argument);

// Starts a detached thread with the default stack size (_beginthread).
bool StartThread(ThreadProc proc, void* argument);

// A thread that its owner waits for: the code that started it can rely on
// the thread having left proc, and everything below it, once Join returns.
// The destructor joins a thread that is still running. Neither copied nor
// moved: the running thread refers to it.
class CThread {
public:
    CThread() = default;
    ~CThread() { Join(); }
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts proc(argument) with the default stack size; false when no
    // thread could be made (or one runs already).
    bool Start(ThreadProc proc, void* argument);
    // Returns once the thread has ended (at once when none was started).
    // Meanwhile the calling thread's window messages are removed and
    // dispatched, as PumpMessages does. Never call it where the system's
    // loader lock may be held (a library's entry point): the thread's end
    // needs that lock.
    void Join();

private:
    // The platform's thread procedure; argument is this object.
    static void Run(CThread* self) { self->m_Proc(self->m_Argument); }
    friend struct ThreadEntry;

    ThreadProc m_Proc = nullptr;
    void* m_Argument = nullptr;
    uintptr_t m_Handle = 0;
    bool m_Running = false;
};

// Removes and dispatches every pending window message of the calling thread.
// Nothing to do where there are no window messages.
void PumpMessages();

constexpr uint32_t WIN_EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr uint32_t WIN_EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr uint32_t WIN_EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;

// Runs proc(argument) on the calling thread. A hardware fault inside it
// (access violation and the like) abandons the call: RunGuarded returns false
// and stores the exception code (Windows codes on every platform). Objects
// on the abandoned frames are not destroyed. Faults on other threads are not
// affected.
bool RunGuarded(ThreadProc proc, void* argument, uint32_t* exceptionCode);

}  // namespace os

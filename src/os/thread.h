// Worker threads, the calling thread's message queue, and the fault guard.
#pragma once

#include <cstdint>

namespace os {

using ThreadProc = void (*)(void* argument);

// Starts a detached thread with the default stack size (_beginthread).
bool StartThread(ThreadProc proc, void* argument);

// Removes and dispatches every pending window message of the calling thread.
// Nothing to do where there are no window messages.
void PumpMessages();

constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;

// Runs proc(argument) on the calling thread. A hardware fault inside it
// (access violation and the like) abandons the call: RunGuarded returns false
// and stores the exception code (Windows codes on every platform). Objects
// on the abandoned frames are not destroyed. Faults on other threads are not
// affected.
bool RunGuarded(ThreadProc proc, void* argument, uint32_t* exceptionCode);

}  // namespace os

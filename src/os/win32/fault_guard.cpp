// The fault guard without compiler support for __try: a vectored exception
// handler sends a guarded thread that faults to a trampoline, which jumps
// back into RunGuarded. Other threads, and exceptions that are no hardware
// faults (C++ exceptions, debugger notices), pass through untouched. The
// handler is registered only while a guarded call runs, so none is left
// behind when the library is unloaded.
//
// The handler runs first, before any handler of the guarded code itself, so
// a fault that code would have handled on its own ends the guarded call.
#include "os/thread.h"
#include "os/win32/windows_api.h"

namespace os {
namespace {

struct Guard {
    void* jump[5];  // __builtin_setjmp's buffer
    volatile DWORD code;
#if defined(__i386__)
    void* exceptionList;  // the thread's SEH chain when the guard was set
#endif
};

// The thread-local slot that holds each thread's innermost guard; freed when
// the library goes.
class CGuardSlot {
public:
    CGuardSlot() : m_Index(TlsAlloc()) {}
    ~CGuardSlot() {
        if (IsValid()) TlsFree(m_Index);
    }
    CGuardSlot(const CGuardSlot&) = delete;
    CGuardSlot& operator=(const CGuardSlot&) = delete;

    bool IsValid() const { return m_Index != TLS_OUT_OF_INDEXES; }
    DWORD Get() const { return m_Index; }

private:
    DWORD m_Index;
};

CGuardSlot g_GuardSlot;

// A registration of the handler for one guarded call.
class CHandlerRegistration {
public:
    explicit CHandlerRegistration(PVECTORED_EXCEPTION_HANDLER handler)
        : m_Handle(AddVectoredExceptionHandler(1, handler)) {}
    ~CHandlerRegistration() {
        if (m_Handle != nullptr) RemoveVectoredExceptionHandler(m_Handle);
    }
    CHandlerRegistration(const CHandlerRegistration&) = delete;
    CHandlerRegistration& operator=(const CHandlerRegistration&) = delete;

    bool IsValid() const { return m_Handle != nullptr; }

private:
    PVOID m_Handle;
};

#if defined(__i386__)
// The head of the thread's SEH chain, at fs:[0].
void* ReadExceptionList() {
    void* head;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}
void WriteExceptionList(void* head) { __asm__ volatile("movl %0, %%fs:0" : : "r"(head) : "memory"); }
#endif

bool IsHardwareFault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_INVALID_OPERATION:
        case EXCEPTION_FLT_OVERFLOW:
        case EXCEPTION_FLT_UNDERFLOW:
        case EXCEPTION_FLT_INEXACT_RESULT:
        case EXCEPTION_FLT_DENORMAL_OPERAND:
        case EXCEPTION_FLT_STACK_CHECK:
        case EXCEPTION_STACK_OVERFLOW:
            return true;
        default:
            return false;
    }
}

Guard* CurrentGuard() {
    DWORD error = GetLastError();
    Guard* guard = static_cast<Guard*>(TlsGetValue(g_GuardSlot.Get()));
    SetLastError(error);
    return guard;
}

__attribute__((noinline, noreturn)) void ReturnToGuard() {
    Guard* guard = static_cast<Guard*>(TlsGetValue(g_GuardSlot.Get()));
    __builtin_longjmp(guard->jump, 1);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* exception) {
    DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (!IsHardwareFault(code)) return EXCEPTION_CONTINUE_SEARCH;
    Guard* guard = CurrentGuard();
    if (guard == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    guard->code = code;

    // The trampoline runs on the stack just below RunGuarded's frame: the
    // frames below it are abandoned, and after an overflow the faulting
    // stack pointer has no room left. Aligned as right after a call.
    CONTEXT* context = exception->ContextRecord;
    uintptr_t top = (reinterpret_cast<uintptr_t>(guard) - 1024) & ~static_cast<uintptr_t>(15);
#if defined(__x86_64__)
    context->Rsp = top - 8;
    context->Rip = reinterpret_cast<DWORD64>(&ReturnToGuard);
#elif defined(__i386__)
    context->Esp = static_cast<DWORD>(top - 4);
    context->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&ReturnToGuard));
#else
#error "no fault guard for this processor"
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunGuarded(ThreadProc proc, void* argument, uint32_t* exceptionCode) {
    if (proc == nullptr) {
        // Calling through a null pointer would fault.
        if (exceptionCode != nullptr) *exceptionCode = WIN_EXCEPTION_ACCESS_VIOLATION;
        return false;
    }
    CHandlerRegistration handler(OnException);
    if (!g_GuardSlot.IsValid() || !handler.IsValid()) {
        proc(argument);
        return true;
    }
    Guard guard;
    guard.code = 0;
    void* const previous = TlsGetValue(g_GuardSlot.Get());
#if defined(__i386__)
    guard.exceptionList = ReadExceptionList();
#endif
    if (__builtin_setjmp(guard.jump) == 0) {
        TlsSetValue(g_GuardSlot.Get(), &guard);
        proc(argument);
        TlsSetValue(g_GuardSlot.Get(), previous);
        return true;
    }
#if defined(__i386__)
    // Handlers registered by the abandoned frames are gone with them.
    WriteExceptionList(guard.exceptionList);
#endif
    TlsSetValue(g_GuardSlot.Get(), previous);
    if (exceptionCode != nullptr) *exceptionCode = guard.code;
    return false;
}

}  // namespace os

// The fault guard: hardware faults arrive as signals. While any guarded call
// runs, this file's handler is installed; a guarded thread jumps back to its
// guard, and any other thread gets the handler that was there before (the
// default one, or a sanitizer's), so its crash stays a crash. Nothing stays
// installed between guarded calls, so the library can be unloaded.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <mutex>

#include "os/thread.h"

namespace os {
namespace {

struct Guard {
    sigjmp_buf jump;
    volatile uint32_t code;
};

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int SIGNAL_COUNT = sizeof SIGNALS / sizeof SIGNALS[0];

// A thread-specific key rather than thread_local: reading it is safe inside a
// signal handler, even in a library loaded at run time. Deleted when the
// library goes.
class CGuardKey {
public:
    ~CGuardKey() {
        if (m_Made) pthread_key_delete(m_Key);
    }
    // Under g_Lock.
    bool Make() {
        if (!m_Made) m_Made = pthread_key_create(&m_Key, nullptr) == 0;
        return m_Made;
    }
    pthread_key_t Get() const { return m_Key; }

private:
    pthread_key_t m_Key{};
    bool m_Made = false;
};

std::mutex g_Lock;
CGuardKey g_GuardKey;
int g_Users = 0;  // guarded calls running, on all threads
struct sigaction g_Previous[SIGNAL_COUNT];

uint32_t CodeFor(int signal) {
    switch (signal) {
        case SIGILL:
            return WIN_EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            return WIN_EXCEPTION_INT_DIVIDE_BY_ZERO;
        default:
            return WIN_EXCEPTION_ACCESS_VIOLATION;
    }
}

int IndexOf(int signal) {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (SIGNALS[i] == signal) return i;
    }
    return 0;
}

void OnFault(int signal, siginfo_t* info, void* context) {
    Guard* guard = static_cast<Guard*>(pthread_getspecific(g_GuardKey.Get()));
    if (guard != nullptr) {
        guard->code = CodeFor(signal);
        siglongjmp(guard->jump, 1);
    }

    const struct sigaction& previous = g_Previous[IndexOf(signal)];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // Default action: a fault recurs when the instruction runs again; a sent
    // signal is raised again.
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

// The handler is in place from the first guarded call's start to the last
// one's end.
class CHandlerUse {
public:
    CHandlerUse() {
        std::lock_guard<std::mutex> lock(g_Lock);
        m_Installed = g_GuardKey.Make();
        if (!m_Installed || g_Users++ > 0) return;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(SIGNALS[i], &action, &g_Previous[i]);
    }
    ~CHandlerUse() {
        std::lock_guard<std::mutex> lock(g_Lock);
        if (!m_Installed || --g_Users > 0) return;
        for (int i = 0; i < SIGNAL_COUNT; ++i) sigaction(SIGNALS[i], &g_Previous[i], nullptr);
    }
    CHandlerUse(const CHandlerUse&) = delete;
    CHandlerUse& operator=(const CHandlerUse&) = delete;

    bool IsInstalled() const { return m_Installed; }

private:
    bool m_Installed;
};

}  // namespace

bool RunGuarded(ThreadProc proc, void* argument, uint32_t* exceptionCode) {
    if (proc == nullptr) {
        // Calling through a null pointer faults on Windows as well.
        if (exceptionCode != nullptr) *exceptionCode = WIN_EXCEPTION_ACCESS_VIOLATION;
        return false;
    }
    CHandlerUse handler;
    if (!handler.IsInstalled()) {
        proc(argument);
        return true;
    }
    Guard guard;
    guard.code = 0;
    const pthread_key_t key = g_GuardKey.Get();
    void* const previous = pthread_getspecific(key);
    if (sigsetjmp(guard.jump, 1) == 0) {
        pthread_setspecific(key, &guard);
        proc(argument);
        pthread_setspecific(key, previous);
        return true;
    }
    pthread_setspecific(key, previous);
    if (exceptionCode != nullptr) *exceptionCode = guard.code;
    return false;
}

}  // namespace os

/*
 * Starts threads with pthreads. StartThread starts a detached thread that nobody joins, while
 * CThread keeps its pthread_t in m_Handle so that Join can wait for it. When the thread's
 * procedure returns, both entry functions take the thread off the virtual clock, so a finished
 * thread does not hold virtual time back.
 */
#include "os/thread.h"

#include <pthread.h>

#include <new>
#include <type_traits>

#include "os/posix/virtual_clock.h"

namespace os {

// Start and Join convert between pthread_t and uintptr_t with static_cast, which needs an integral
// pthread_t no wider than uintptr_t.
static_assert(std::is_integral<pthread_t>::value && sizeof(pthread_t) <= sizeof(uintptr_t),
              "CThread keeps a pthread_t in its handle");

namespace {

struct StartRecord {
    ThreadProc proc;
    void* argument;
};

void* ThreadMain(void* argument) {
    // The record is copied and freed before proc runs, so the heap block does not live as long as
    // the thread.
    StartRecord record = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    record.proc(record.argument);
    if (posix::UsesVirtualClock()) posix::EndVirtualClockThread();
    return nullptr;
}

}  // namespace

bool StartThread(ThreadProc proc, void* argument) {
    if (proc == nullptr) return false;
    StartRecord* record = new (std::nothrow) StartRecord{proc, argument};
    if (record == nullptr) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete record;
        return false;
    }
    // A detached thread's resources are freed when it ends, and it cannot be joined.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ThreadMain, record);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // pthread_create failed, so the thread never received the record and it is freed here.
        delete record;
        return false;
    }
    return true;
}

struct ThreadEntry {
    static void* Main(void* argument) {
        // The thread reaches the CThread only through this pointer, so the object must stay alive
        // while the thread runs.
        CThread::Run(static_cast<CThread*>(argument));
        if (posix::UsesVirtualClock()) posix::EndVirtualClockThread();
        return nullptr;
    }
};

bool CThread::Start(ThreadProc proc, void* argument) {
    // A second Start is refused until Join clears m_Running, even if the first thread has already
    // finished.
    if (proc == nullptr || m_Running) return false;
    m_Proc = proc;
    m_Argument = argument;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadEntry::Main, this) != 0) return false;
    m_Handle = static_cast<uintptr_t>(thread);
    m_Running = true;
    return true;
}

// No window messages here: a plain join.
void CThread::Join() {
    if (!m_Running) return;
    pthread_join(static_cast<pthread_t>(m_Handle), nullptr);
    m_Running = false;
}

void PumpMessages() {}

}  // namespace os

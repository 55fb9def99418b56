#include "os/thread.h"

#include <pthread.h>

#include <new>

namespace os {
namespace {

struct StartRecord {
    ThreadProc proc;
    void* argument;
};

void* ThreadMain(void* argument) {
    StartRecord record = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    record.proc(record.argument);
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
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, ThreadMain, record);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete record;
        return false;
    }
    return true;
}

void PumpMessages() {}

}  // namespace os

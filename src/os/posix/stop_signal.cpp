/*
 * Lets a thread block SIGINT and SIGTERM and then wait for either with sigwait; the mask is per
 * thread and inherited, so blocking must come before other threads start.
 */
#include "os/stop_signal.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace os {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

bool BlockStopSignals() {
    sigset_t set = StopSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

void WaitForStopSignal() {
    sigset_t set = StopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
}

void RaiseStopSignal() { kill(getpid(), SIGTERM); }

}  // namespace os

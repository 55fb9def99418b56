// CComponent::Install: the report of discovery mode, or an installation on a
// worker thread while the host's thread keeps its window messages flowing.
#include "component/component.h"

#include "component/host_text.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "os/clock.h"
#include "os/thread.h"

namespace {

constexpr uint32_t WAIT_POLL_MS = 100;

// The guarded call's record: the worker's arguments, and whether a C++
// exception ended it.
struct WorkerCall {
    InstallArgs* args;
    bool threw;
};

// A C++ exception is caught here, inside the fault guard: unwinding through
// the guard's frame would leave it armed.
void RunInstallWorker(void* argument) {
    WorkerCall* call = static_cast<WorkerCall*>(argument);
    try {
        call->args->component->InstallWorker(call->args);
    } catch (...) {
        LogCaughtException("CComponent::InstallThread");
        call->threw = true;
    }
}

}  // namespace

uint32_t CComponent::Install(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2,
                             void* pointer) {
    if (m_DiscoveryRequested != 0) {
        return ReportDiscovery(output, message);
    }
    if (!CanInstall()) {
        return MRXINSTALL_FAILED;
    }

    DebugLog("CComponent::Install: Entry\n");
    message[0] = L'\0';

    InstallArgs args{this, value, output, message, value2, pointer, MRXINSTALL_FAILED, {0}};
    // Declared after args: however this function is left, the thread has
    // ended before the record goes.
    os::CThread worker;
    bool workerRan = worker.Start(InstallThread, &args);
    if (workerRan) {
        while (args.done.load(std::memory_order_acquire) == 0) {
            os::PumpMessages();
            os::Sleep(WAIT_POLL_MS);
        }
        // After done the thread still returns through this library; the
        // host may unload it as soon as Install returns.
        worker.Join();
    } else {
        // Nothing would ever set done: fail instead of waiting.
        DebugLog("CComponent::Install: Can't start installation thread\n");
        CopyHostText(message, L"Unable to start installation thread!");
        args.result = MRXINSTALL_FAILED;
    }

    if (message[0] != L'\0') {
        output(L"%s\n", message);
    }
    // The hook follows a finished worker; without one there is nothing to follow.
    if (workerRan) {
        PostInstall(value, args.result);
    }
    DebugLog("CComponent::Install: Exit (Result = %lu)\n", static_cast<unsigned long>(args.result));
    return args.result;
}

uint32_t CComponent::ReportDiscovery(MrxOutputFunction output, wchar_t* message) {
    // The report itself was written by RunDiscovery during initialisation.
    if (m_SupportDiscovery == 0) {
        DebugLog("CComponent::Install: Discovery requested, but component doesn't support it!\n");
        CopyHostText(message, L"This component does not support discovery!");
        m_DiscoveryFailed = 1;
    } else if (m_DiscoveryFailed != 0) {
        DebugLog("CComponent::Install: Discovery failed!\n");
        CopyHostText(message, L"Discovery failed!");
    } else {
        DebugLog("CComponent::Install: Discovery complete\n");
        CopyHostText(message, L"Discovery complete.");
    }
    output(L"%s\n", message);
    return m_DiscoveryFailed == 0 ? MRXINSTALL_DISCOVERED : MRXINSTALL_FAILED;
}

void CComponent::InstallThread(void* argument) {
    InstallArgs* args = static_cast<InstallArgs*>(argument);
    DebugLog("CComponent::InstallThread: Entry\n");

    WorkerCall call{args, false};
    uint32_t exceptionCode = 0;
    bool faulted = !os::RunGuarded(RunInstallWorker, &call, &exceptionCode);
    if (faulted) {
        DebugLog("CComponent::InstallThread: Exception %08lX\n", static_cast<unsigned long>(exceptionCode));
    }
    if (faulted || call.threw) {
        CopyHostText(args->message, L"Fatal exception in installation thread!");
        args->result = MRXINSTALL_FAILED;
    }

    DebugLog("CComponent::InstallThread: Exit (Result = %lu)\n", static_cast<unsigned long>(args->result));
    // The waiting thread may return and drop the record once it sees this.
    args->done.store(1, std::memory_order_release);
}

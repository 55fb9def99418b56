// Installation on the worker thread: the hand-over of result and message,
// the host's output function, and a worker that crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "os/clock.h"
#include "test_component.h"
#include "support/test_log.h"

namespace {

class ComponentInstall : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetClock(&m_Clock);
        g_Output = OutputCalls();
        // Stale text from an earlier call; Install must not show it.
        std::wcscpy(m_Message.data(), L"stale text");
        m_Component.m_InstallState = MRXSTATE_INSTALLEDOLDER;
    }
    void TearDown() override { os::SetClock(nullptr); }

    uint32_t RunInstall() { return m_Component.Install(3, RecordOutput, m_Message.data(), 4, &m_Pointee); }

    os::CVirtualClock m_Clock;
    CTestComponent m_Component;
    std::vector<wchar_t> m_Message = std::vector<wchar_t>(MRX_TEXT_CHARS, L'#');
    int m_Pointee = 0;
};

TEST_F(ComponentInstall, SuccessWithoutMessageStaysSilent) {
    // What the worker saw, checked on this thread.
    InstallArgs seen{};
    m_Component.worker = [&](InstallArgs* args) {
        seen.component = args->component;
        seen.value = args->value;
        seen.output = args->output;
        seen.message = args->message;
        seen.value2 = args->value2;
        seen.pointer = args->pointer;
        seen.result = args->result;
        // Keep the host's thread waiting for a while.
        for (int i = 0; i < 5; ++i) {
            os::Sleep(1000);
        }
        args->result = MRXINSTALL_UPDATED;
    };

    CTestLog log;
    EXPECT_EQ(MRXINSTALL_UPDATED, RunInstall());
    EXPECT_EQ(&m_Component, seen.component);
    EXPECT_EQ(3u, seen.value);
    EXPECT_EQ(&RecordOutput, seen.output);
    EXPECT_EQ(m_Message.data(), seen.message);
    EXPECT_EQ(4u, seen.value2);
    EXPECT_EQ(&m_Pointee, seen.pointer);
    EXPECT_EQ(0u, seen.result);
    EXPECT_EQ(1, m_Component.workerCalls);
    EXPECT_EQ(L'\0', m_Message[0]);
    EXPECT_EQ(0, g_Output.count);
    EXPECT_EQ(1, m_Component.postInstallCalls);
    EXPECT_EQ(3u, m_Component.postInstallValue);
    EXPECT_EQ(MRXINSTALL_UPDATED, m_Component.postInstallResult);

    const std::string text = log.Text();
    const size_t entry = text.find("CComponent::Install: Entry\n");
    const size_t threadEntry = text.find("CComponent::InstallThread: Entry\n");
    const size_t threadExit = text.find("CComponent::InstallThread: Exit (Result = 2)\n");
    const size_t exit = text.find("CComponent::Install: Exit (Result = 2)\n");
    EXPECT_EQ(0u, entry) << text;
    EXPECT_LT(entry, threadEntry);
    EXPECT_LT(threadEntry, threadExit);
    EXPECT_NE(std::string::npos, threadExit);
    EXPECT_LT(threadExit, exit);
    EXPECT_NE(std::string::npos, exit);
}

TEST_F(ComponentInstall, WorkerMessageIsShownOnce) {
    m_Component.worker = [](InstallArgs* args) {
        std::wcscpy(args->message, L"Unable to reset the Power Management Controller!");
        args->result = MRXINSTALL_FAILED;
    };

    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"Unable to reset the Power Management Controller!", m_Message.data());
    EXPECT_EQ(1, g_Output.count);
    EXPECT_EQ(L"%s\n", g_Output.format);
    EXPECT_EQ(L"Unable to reset the Power Management Controller!", g_Output.text);
    EXPECT_EQ(1, m_Component.postInstallCalls);
    EXPECT_EQ(MRXINSTALL_FAILED, m_Component.postInstallResult);
}

TEST_F(ComponentInstall, CrashingWorkerFailsWithFatalMessage) {
    struct Case {
        const char* what;
        void (*crash)();
        const char* logLine;
    } cases[] = {
        // A near-null address, not null itself, so that only the fault guard
        // sees it.
        {"access violation",
         [] {
             volatile uintptr_t address = 0x10;
             *reinterpret_cast<volatile int*>(address) = 1;
         },
         "CComponent::InstallThread: Exception C0000005\n"},
        {"allocation failure", [] { throw std::bad_alloc(); },
         "CComponent::InstallThread: C++ exception: std::bad_alloc\n"},
        {"other standard exception", [] { throw std::length_error("text too long"); },
         "CComponent::InstallThread: C++ exception: text too long\n"},
        {"no standard exception", [] { throw 42; }, "CComponent::InstallThread: C++ exception: unknown\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_Output = OutputCalls();
        m_Component.worker = [&c](InstallArgs* args) {
            args->result = MRXINSTALL_UPDATED;
            c.crash();
        };

        CTestLog log;
        EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
        EXPECT_STREQ(L"Fatal exception in installation thread!", m_Message.data());
        EXPECT_EQ(1, g_Output.count);
        EXPECT_EQ(L"Fatal exception in installation thread!", g_Output.text);
        EXPECT_TRUE(log.Contains(c.logLine)) << log.Text();
        EXPECT_TRUE(log.Contains("CComponent::InstallThread: Exit (Result = 0)\n"));
        EXPECT_TRUE(log.Contains("CComponent::Install: Exit (Result = 0)\n"));
    }
}

// Set by a thread-local object of the worker's thread as the thread ends,
// after the worker has set done: a host may unload the library as soon as
// Install returns, so no code of it may still run then. The object takes
// its time (a few milliseconds of work), as the end of a thread may.
std::atomic<bool> g_WorkerThreadEnded{false};
struct CAtThreadEnd {
    ~CAtThreadEnd() {
        for (volatile int i = 0; i < 3000000; ++i) {
        }
        g_WorkerThreadEnded = true;
    }
};

TEST_F(ComponentInstall, ReturnsOnlyOnceTheWorkerThreadHasEnded) {
    g_WorkerThreadEnded = false;
    m_Component.worker = [](InstallArgs* args) {
        thread_local CAtThreadEnd atEnd;
        (void)&atEnd;
        args->result = MRXINSTALL_UPDATED;
    };
    EXPECT_EQ(MRXINSTALL_UPDATED, RunInstall());
    EXPECT_TRUE(g_WorkerThreadEnded);
}

TEST_F(ComponentInstall, StatesThatForbidInstallingReturnAtOnce) {
    for (uint32_t state : {0u, 4u, 6u, 7u, 8u, 9u}) {
        SCOPED_TRACE(state);
        m_Component.m_InstallState = state;
        CTestLog log;
        EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
        EXPECT_EQ(0, m_Component.workerCalls);
        EXPECT_EQ(0, m_Component.postInstallCalls);
        EXPECT_EQ(0, g_Output.count);
        EXPECT_STREQ(L"stale text", m_Message.data());
        EXPECT_EQ("", log.Text());
    }
}

}  // namespace

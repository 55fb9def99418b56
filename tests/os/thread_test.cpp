#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "os/process.h"
#include "os/thread.h"

namespace {

// The faults are real ones: the sanitizers must not report them first.
#if defined(__GNUC__)
#define KESTREL_NO_UBSAN __attribute__((no_sanitize("undefined")))
#else
#define KESTREL_NO_UBSAN
#endif

// Not exactly null, so no null-pointer check fires before the fault.
void WriteNearNull(void*) {
    volatile uintptr_t address = 0x10;
    *reinterpret_cast<volatile int*>(address) = 1;
}

void ExecuteIllegalInstruction(void*) { __builtin_trap(); }

KESTREL_NO_UBSAN void DivideByZero(void* argument) {
    volatile int numerator = 7;  // 1 / x would be folded into comparisons
    volatile int zero = 0;
    *static_cast<int*>(argument) = numerator / zero;
}

void Count(void* argument) { ++*static_cast<int*>(argument); }

TEST(RunGuardedTest, FaultsEndTheCallWithTheirWindowsCodeAndTheThreadGoesOn) {
    struct Case {
        const char* what;
        os::ThreadProc proc;
        uint32_t expected;
    } cases[] = {
        {"access violation", WriteNearNull, os::WIN_EXCEPTION_ACCESS_VIOLATION},
        {"illegal instruction", ExecuteIllegalInstruction, os::WIN_EXCEPTION_ILLEGAL_INSTRUCTION},
        {"divide by zero", DivideByZero, os::WIN_EXCEPTION_INT_DIVIDE_BY_ZERO},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            int result = 0;
            uint32_t code = 0;
            EXPECT_FALSE(os::RunGuarded(c.proc, &result, &code));
            EXPECT_EQ(code, c.expected);

            int count = 0;
            code = 12345;
            EXPECT_TRUE(os::RunGuarded(Count, &count, &code));
            EXPECT_EQ(count, 1);
            EXPECT_EQ(code, 12345u);
        }
    }
}

void FaultInsideInnerGuard(void* argument) {
    uint32_t code = 0;
    bool completed = os::RunGuarded(WriteNearNull, nullptr, &code);
    *static_cast<uint32_t*>(argument) = completed ? 0 : code;
}

TEST(RunGuardedTest, InnerGuardCatchesAndOuterCallCompletes) {
    uint32_t innerCode = 0;
    uint32_t outerCode = 0;
    EXPECT_TRUE(os::RunGuarded(FaultInsideInnerGuard, &innerCode, &outerCode));
    EXPECT_EQ(innerCode, os::WIN_EXCEPTION_ACCESS_VIOLATION);
    // The outer guard is in force again.
    EXPECT_FALSE(os::RunGuarded(WriteNearNull, nullptr, &outerCode));
    EXPECT_EQ(outerCode, os::WIN_EXCEPTION_ACCESS_VIOLATION);
}

TEST(RunGuardedTest, NullProcedureIsAnAccessViolation) {
    uint32_t code = 0;
    EXPECT_FALSE(os::RunGuarded(nullptr, nullptr, &code));
    EXPECT_EQ(code, os::WIN_EXCEPTION_ACCESS_VIOLATION);
}

struct WorkerRecord {
    std::promise<uint32_t> done;
    std::thread::id id;
};

void GuardedWorker(void* argument) {
    WorkerRecord* record = static_cast<WorkerRecord*>(argument);
    record->id = std::this_thread::get_id();
    uint32_t code = 0;
    bool completed = os::RunGuarded(WriteNearNull, nullptr, &code);
    record->done.set_value(completed ? 0 : code);
}

TEST(RunGuardedTest, GuardsAWorkerThread) {
    WorkerRecord record;
    std::future<uint32_t> done = record.done.get_future();
    ASSERT_TRUE(os::StartThread(GuardedWorker, &record));
    EXPECT_EQ(done.get(), os::WIN_EXCEPTION_ACCESS_VIOLATION);
    EXPECT_NE(record.id, std::this_thread::get_id());
}

// Counts, in a thread-local object's destructor, the ends of the threads
// that ran EndLater: the last thing a thread does, after its procedure.
std::atomic<int> g_ThreadEnds{0};
struct CAtThreadEnd {
    ~CAtThreadEnd() {
        // A few milliseconds of work, so that a join that returned early
        // would be seen.
        for (volatile int i = 0; i < 3000000; ++i) {
        }
        ++g_ThreadEnds;
    }
};

void EndLater(void* argument) {
    thread_local CAtThreadEnd atEnd;
    (void)&atEnd;
    ++*static_cast<std::atomic<int>*>(argument);
}

TEST(ThreadTest, JoinReturnsOnceTheThreadHasEnded) {
    g_ThreadEnds = 0;
    std::atomic<int> calls{0};
    os::CThread thread;
    thread.Join();  // none started: at once
    ASSERT_TRUE(thread.Start(EndLater, &calls));
    EXPECT_FALSE(thread.Start(EndLater, &calls));  // one at a time
    thread.Join();
    EXPECT_EQ(1, calls.load());
    EXPECT_EQ(1, g_ThreadEnds.load());

    // Joined, it starts again; the destructor joins too.
    {
        os::CThread again;
        ASSERT_TRUE(again.Start(EndLater, &calls));
    }
    EXPECT_EQ(2, calls.load());
    EXPECT_EQ(2, g_ThreadEnds.load());
    ASSERT_TRUE(thread.Start(EndLater, &calls));
    thread.Join();
    thread.Join();
    EXPECT_EQ(3, g_ThreadEnds.load());
    EXPECT_FALSE(os::CThread().Start(nullptr, nullptr));
}

// A fault on another thread, while this one runs guarded, is no concern of
// the guard.
void FaultOnAnotherThread(void*) {
    std::thread other(WriteNearNull, nullptr);
    other.join();
}

TEST(RunGuardedDeathTest, FaultOutsideAGuardStillCrashes) {
    if (os::IsWindows()) GTEST_SKIP() << "no death tests under the emulator";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            uint32_t code = 0;
            os::RunGuarded(FaultOnAnotherThread, nullptr, &code);
        },
        "");
    EXPECT_DEATH(
        {
            uint32_t code = 0;
            os::RunGuarded(Count, &code, &code);
            WriteNearNull(nullptr);
        },
        "");
}

}  // namespace

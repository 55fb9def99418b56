/*
 * Runs a child program built beside the tests through os::RunProcess and checks what comes back.
 * That is its exit code, or a Windows error code when it cannot start or runs out of time. The
 * tests also check how its command line is split into arguments. Each test runs in a scratch
 * directory of its own, so files the child writes by relative name land there and are read back
 * through the scratch object; the old directory is restored afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>

#include "os/process.h"
#include "os_test_support.h"

namespace {

constexpr uint32_t LIMIT_MS = 20000;  // a hung child fails the test, not the run

// Each test runs its child in a scratch directory of its own.
class RunProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Saved = os::GetCurrentDirectory();
        ASSERT_TRUE(os::SetCurrentDirectory(m_Scratch.Path().c_str()));
    }
    // This runs even when a test fails, so the process never stays in the scratch directory that
    // is removed with the fixture.
    void TearDown() override { os::SetCurrentDirectory(m_Saved.c_str()); }

    CScratch m_Scratch;
    std::wstring m_Saved;
};

TEST_F(RunProcessTest, ExitCodesAndStartErrorsComeBack) {
    std::wstring child = ChildPath();
    std::wstring missing = ProgramDirectory() + L"\\no-such-program" + ExecutableSuffix();
    std::wstring missingDirectory = ProgramDirectory() + L"\\no-such-dir\\child" + ExecutableSuffix();
    struct Case {
        const char* what;
        std::wstring application;
        std::wstring commandLine;
        uint32_t expected;
    } cases[] = {
        {"whole command line", L"", Quoted(child) + L" exit 7", 7},
        {"application and command line", child, L"anything exit 9", 9},
        {"application alone", child, L"", 100},
        {"exit 0", L"", Quoted(child) + L" exit 0", 0},
        {"missing program", L"", Quoted(missing) + L" exit 0", os::WIN_ERROR_FILE_NOT_FOUND},
        {"missing application", missing, L"x exit 0", os::WIN_ERROR_FILE_NOT_FOUND},
        {"missing directory", missingDirectory, L"x exit 0", os::WIN_ERROR_PATH_NOT_FOUND},
        {"ended by a signal", child, L"child terminate", os::IsWindows() ? 3u : 128u + SIGTERM},
    };
    // With an empty application the program is the first word of the command line; with an
    // application, the command line's first word is only the child's own name. With an application
    // alone the child gets no arguments and, in this case, exits with 100. A missing file and a
    // missing directory give different errors. A child ended by a signal on POSIX reports 128 plus
    // the signal number, 143 for SIGTERM.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(os::RunProcess(c.application.c_str(), c.commandLine.c_str(), LIMIT_MS), c.expected);
    }
}

TEST_F(RunProcessTest, ArgumentsSplitTheWindowsWay) {
    std::wstring child = ChildPath();
    std::wstring line = Quoted(child) + LR"( args out.txt plain "two words" "" back\\slash quote\"d "x\\\"y" end\\)";
    EXPECT_EQ(os::RunProcess(nullptr, line.c_str(), LIMIT_MS), 7u);
    EXPECT_EQ(m_Scratch.Read("out.txt"), "plain\ntwo words\n\nback\\\\slash\nquote\"d\nx\\\"y\nend\\\\\n");
}

TEST_F(RunProcessTest, ChildSeesItsCommandLine) {
    std::wstring child = ChildPath();
    std::wstring tail = LR"( cmdline line.txt "a b" "" x)";
    // Only the tail is compared: the child must see its arguments exactly as written, quotes and
    // the empty pair included.
    ASSERT_EQ(os::RunProcess(nullptr, (Quoted(child) + tail).c_str(), LIMIT_MS), 0u);
    std::string line = m_Scratch.Read("line.txt");
    std::string narrowTail(tail.begin(), tail.end());
    ASSERT_GE(line.size(), narrowTail.size());
    EXPECT_EQ(line.substr(line.size() - narrowTail.size()), narrowTail) << line;
}

TEST_F(RunProcessTest, BareNameIsTakenFromTheCurrentDirectory) {
    std::wstring name = std::wstring(L"kestrel_test_child") + ExecutableSuffix();
    // A bare name is looked for in the current directory, here the scratch directory, which has no
    // child in it.
    EXPECT_EQ(os::RunProcess(name.c_str(), L"child exit 3", LIMIT_MS), os::WIN_ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(os::SetCurrentDirectory(ProgramDirectory().c_str()));
    EXPECT_EQ(os::RunProcess(name.c_str(), L"child exit 4", LIMIT_MS), 4u);
}

TEST_F(RunProcessTest, NoProgramFileGivesTheFormatError) {
    m_Scratch.Write("bad.exe", "this is not a program\n");
    // The owner may execute the file, so the failure comes from its content and not from access
    // rights.
    std::filesystem::permissions(m_Scratch.Native("bad.exe"), std::filesystem::perms::owner_all);
    EXPECT_EQ(os::RunProcess(m_Scratch.Path("bad.exe").c_str(), L"bad.exe", LIMIT_MS), os::WIN_ERROR_BAD_EXE_FORMAT);
}

// This process's threads, where the system lists them (Linux); -1 elsewhere.
int ThreadCount() {
    // Counts the entries of /proc/self/task, one for each thread; where that directory does not
    // exist, the error code is set and no exception is thrown.
    std::error_code failure;
    std::filesystem::directory_iterator tasks("/proc/self/task", failure);
    if (failure) return -1;
    return static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

TEST_F(RunProcessTest, TimeOutLeavesTheProgramRunning) {
    std::wstring child = ChildPath();
    // The first child outlives its limit and still does its work afterwards,
    // which the second one waits for. No thread is left behind to wait for
    // it: the caller may be a library that is unloaded next.
    const int threads = ThreadCount();
    // The limit of 100 ms ends the call with a time-out while the child, given 600, keeps running.
    EXPECT_EQ(os::RunProcess(child.c_str(), L"child mark done.txt 600", 100), os::WIN_ERROR_TIMEOUT);
    // No waiting thread was left behind: the counts match, or both are -1 where threads cannot be
    // counted.
    EXPECT_EQ(threads, ThreadCount());
    // The second child waits for the file that the first writes after its time-out, which shows
    // the first one was not killed.
    EXPECT_EQ(os::RunProcess(child.c_str(), L"child waitfor done.txt 15000", LIMIT_MS), 0u);
}

}  // namespace

/*
 * Tests DebugLog, which opens the file named by ZVFLASHLOG (or a default path on the system drive)
 * on first use, writes one banner per process stamped from the installed clock, and flushes each
 * message. A null format closes the log after writing a blank line. If the file cannot be opened,
 * one message goes to the debugger output and later messages are dropped. SetUp resets the log's
 * process state, hooks the debugger output and installs a virtual clock, and TearDown undoes all
 * of them and the variable.
 */
#include "foundation/debug_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/debug_log_testing.h"
#include "support/scratch_dir.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/process.h"

namespace {

// Global, because the observer is a plain function pointer; SetUp clears it so output from an
// earlier test is never counted.
std::vector<std::string> g_DebugOutput;

void CollectDebugOutput(const char* text) { g_DebugOutput.push_back(text); }

// What the file holds for text written in text mode.
std::string WithCrLf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            // Each '\n' is preceded by '\r', so "a\nb" becomes "a\r\nb", matching what the log
            // file holds.
            result += '\r';
        }
        result += c;
    }
    return result;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset first, so an open file or a banner already written by an earlier test does not
        // carry over.
        ResetDebugLogForTesting();
        g_DebugOutput.clear();
        os::SetDebugOutputObserver(CollectDebugOutput);
        // A fixed virtual time makes the banner predictable; Banner() reads the same clock later.
        m_Clock.SetLocalTime(os::LocalTime{2026, 3, 1, 2, 4, 5, 6, 0});
        os::SetClock(&m_Clock);
    }
    void TearDown() override {
        ResetDebugLogForTesting();
        os::SetEnvironmentVariable("ZVFLASHLOG", nullptr);
        os::SetDebugOutputObserver(nullptr);
        os::SetClock(nullptr);
    }

    // Sends the log to a file in the scratch directory.
    std::string UseLogFile(const std::string& name) {
        // The native path goes into the variable, and ReadLog reads back through m_Dir under the
        // same relative name.
        std::string path = m_Dir.Native(name).string();
        EXPECT_TRUE(os::SetEnvironmentVariable("ZVFLASHLOG", path.c_str()));
        return path;
    }
    std::string ReadLog(const std::string& name) {
        std::string content;
        EXPECT_TRUE(m_Dir.Read(name, &content)) << name;
        return content;
    }
    std::string Banner() {
        const os::LocalTime now = m_Clock.GetLocalTime();
        // The banner is a 79-dash rule, the title and the date and time each indented by two tabs,
        // and the rule again, all with CR LF line ends.
        const std::string rule(79, '-');
        return WithCrLf(rule + "\n\n\t\tFirmware Flash Debug Log\n\n\t\t" + os::FormatLocalDate(now) + " " +
                        os::FormatLocalTime(now) + "\n\n" + rule + "\n\n");
    }

    os::CVirtualClock m_Clock;
    CScratchDir m_Dir;
};

TEST_F(DebugLogTest, MessagesFollowOneBannerAndAreFlushedAtOnce) {
    UseLogFile("flash.log");
    DebugLog("CWidget::Start: ");
    // Two calls build one line, and only the first is preceded by the banner.
    DebugLog("step %d of %lu\n", 2, static_cast<unsigned long>(5));
    // Complete before the close: every message is flushed.
    EXPECT_EQ(ReadLog("flash.log"), Banner() + WithCrLf("CWidget::Start: step 2 of 5\n"));

    // Closing appends a blank line and sends nothing to the debugger output.
    DebugLog(nullptr);
    EXPECT_EQ(ReadLog("flash.log"), Banner() + WithCrLf("CWidget::Start: step 2 of 5\n\n"));
    EXPECT_TRUE(g_DebugOutput.empty());
}

TEST_F(DebugLogTest, ReopeningAfterACloseWritesNoSecondBanner) {
    UseLogFile("flash.log");
    DebugLog("one\n");
    DebugLog(nullptr);
    // The message after a close appends to the same file without a second banner, because the
    // banner is written once per process, not once per open.
    DebugLog("two\n");
    DebugLog(nullptr);
    EXPECT_EQ(ReadLog("flash.log"), Banner() + WithCrLf("one\n\ntwo\n\n"));
}

TEST_F(DebugLogTest, EachProcessAppendsItsOwnBanner) {
    UseLogFile("flash.log");
    DebugLog("first process\n");
    DebugLog(nullptr);
    const std::string firstBanner = Banner();

    ResetDebugLogForTesting();  // as a new process would start
    // A new time makes the second banner differ from the first, so the check shows that each
    // process appended its own.
    m_Clock.SetLocalTime(os::LocalTime{2027, 11, 2, 30, 23, 59, 58, 0});
    DebugLog("second process\n");
    DebugLog(nullptr);

    EXPECT_EQ(ReadLog("flash.log"),
              firstBanner + WithCrLf("first process\n\n") + Banner() + WithCrLf("second process\n\n"));
}

TEST_F(DebugLogTest, MissingDirectoryGivesOneDebuggerMessageAndNoRetry) {
    const std::string path = UseLogFile("missing/flash.log");
    DebugLog("dropped\n");
    DebugLog("dropped too\n");
    DebugLog(nullptr);
    DebugLog("still dropped\n");

    // Only the first failure reaches the debugger; the later messages, including the one after the
    // close, make no new attempt.
    ASSERT_EQ(g_DebugOutput.size(), 1u);
    EXPECT_EQ(g_DebugOutput[0], "Failed to open log file: " + path + "\n");
    std::string ignored;
    EXPECT_FALSE(m_Dir.Read("missing/flash.log", &ignored));
}

TEST_F(DebugLogTest, ClosingALogNeverOpenedDoesNothing) {
    UseLogFile("flash.log");
    // Closing before any message creates no file and reports nothing, yet a later message still
    // opens the file and writes the banner.
    DebugLog(nullptr);
    std::string ignored;
    EXPECT_FALSE(m_Dir.Read("flash.log", &ignored));
    EXPECT_TRUE(g_DebugOutput.empty());

    DebugLog("later\n");
    EXPECT_EQ(ReadLog("flash.log"), Banner() + WithCrLf("later\n"));
}

TEST_F(DebugLogTest, LongMessagesAreCutAt1023Bytes) {
    UseLogFile("flash.log");
    const std::string text(3000, 'm');
    DebugLog("%s", text.c_str());
    DebugLog("|end\n");
    // Only the first 1023 of the 3000 bytes reach the file, and the next message is unaffected.
    // The text has no line feed, so it gets no CR.
    EXPECT_EQ(ReadLog("flash.log"), Banner() + text.substr(0, 1023) + WithCrLf("|end\n"));
}

TEST_F(DebugLogTest, NullStringArgumentDoesNotStopTheLog) {
    UseLogFile("flash.log");
    // Volatile, so the compiler cannot see the null it would warn about.
    const char* volatile missing = nullptr;
    DebugLog("value: %s\n", missing);
    DebugLog("after\n");
    const std::string content = ReadLog("flash.log");
    EXPECT_EQ(content.substr(0, Banner().size()), Banner());
    // Only the banner and the final 7 bytes ("after" plus CR LF) are checked, which leaves open
    // what the null argument prints.
    EXPECT_EQ(content.substr(content.size() - 7), WithCrLf("after\n"));
}

TEST_F(DebugLogTest, OverlongPathIsCutAt259Characters) {
    const std::string base = m_Dir.Native("").string();
    ASSERT_LT(base.size(), 200u);
    // The name is sized so that base plus name is exactly 259 characters; for a 60-character base
    // that is 199 'p's. Everything from "-beyond" on is cut, so the file is created under the name
    // alone.
    const std::string name(259 - base.size(), 'p');
    os::SetEnvironmentVariable("ZVFLASHLOG", (base + name + "-beyond-the-limit").c_str());
    DebugLog("short path\n");
    EXPECT_EQ(ReadLog(name), Banner() + WithCrLf("short path\n"));
}

TEST_F(DebugLogTest, WithoutTheVariableTheLogGoesToTheSystemDrive) {
    const std::string expected = DefaultLogPath(os::GetSystemDirectoryNarrow().c_str());
    // An empty value counts as unset.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ResetDebugLogForTesting();
        g_DebugOutput.clear();
        os::SetEnvironmentVariable("ZVFLASHLOG", value);
        DebugLog("where does this go\n");
        // If the default directory exists on this machine, the open succeeds and nothing reaches
        // the debugger, so the case cannot be checked.
        if (g_DebugOutput.empty()) {
            GTEST_SKIP() << "the log directory exists on this machine: " << expected;
        }
        ASSERT_EQ(g_DebugOutput.size(), 1u);
        EXPECT_EQ(g_DebugOutput[0], "Failed to open log file: " + expected + "\n");
    }
}

// The cases show that at most the first two characters of the system directory are kept before
// "\MRXSYSTEM\log\flash.debug.log"; for example "D:\WINDOWS\system32" gives "D:", and a null or
// empty directory leaves the path starting with the backslash.
TEST(DefaultLogPathTest, KeepsOnlyTheDriveOfTheSystemDirectory) {
    struct Case {
        const char* systemDirectory;
        const char* expected;
    };
    const Case cases[] = {
        {"D:\\WINDOWS\\system32", "D:\\MRXSYSTEM\\log\\flash.debug.log"},
        {"C:\\Windows\\System32", "C:\\MRXSYSTEM\\log\\flash.debug.log"},
        {"E:", "E:\\MRXSYSTEM\\log\\flash.debug.log"},
        {"E", "E\\MRXSYSTEM\\log\\flash.debug.log"},
        {"", "\\MRXSYSTEM\\log\\flash.debug.log"},
        {nullptr, "\\MRXSYSTEM\\log\\flash.debug.log"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DefaultLogPath(c.systemDirectory), c.expected) << (c.systemDirectory ? c.systemDirectory : "(null)");
    }
}

}  // namespace

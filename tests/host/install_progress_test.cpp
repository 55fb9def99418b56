/*
 * Tests three parts that watch the plug-in's log. CLogTail hands back only text appended to a log
 * file since Begin, and starts over when the file shrinks. GetDebugLogPath picks the log's
 * location from ZVFLASHLOG. CInstallProgress tails that log between Start and Stop and prints one
 * line per recognised flash step through a CConsole. The progress tests install a virtual clock in
 * SetUp, remove it in TearDown, and strip the parenthesised elapsed times, which depend on when
 * the log was polled.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "host/console_line.h"
#include "host/install_progress.h"
#include "os/clock.h"
#include "os/process.h"
#include "support/scratch_dir.h"

namespace {

// The steps' lines as the plug-in's log holds them.
std::string Lines(std::initializer_list<FlashStep> steps) {
    std::string text;
    // Each step's logLine is ended with CRLF, the line ending these tests give the plug-in's log.
    for (FlashStep step : steps) text += std::string(GetFlashStep(step).logLine) + "\r\n";
    return text;
}

class LogFileTest : public ::testing::Test {
protected:
    void Append(const std::string& text) {
        // Binary append mode writes "\r\n" unchanged and adds each piece to the end, as a growing
        // log would.
        std::ofstream file(m_Dir.Native("flash.debug.log"), std::ios::binary | std::ios::app);
        file << text;
    }
    // Rewriting the whole file is how these tests make the log shrink.
    void Replace(const std::string& text) { m_Dir.Write("flash.debug.log", text); }
    std::string Path() const { return m_Dir.Native("flash.debug.log").string(); }

    CScratchDir m_Dir;
};

using LogTailTest = LogFileTest;

std::string ReadNew(CLogTail* tail, bool* restarted) {
    std::string text;
    tail->ReadNew(&text, restarted);
    return text;
}

TEST_F(LogTailTest, ReadsOnlyWhatWasAddedSinceItBegan) {
    // Text written before Begin belongs to an earlier run and must not be returned.
    Append("earlier run\r\n");
    CLogTail tail(Path());
    tail.Begin();
    bool restarted = true;
    EXPECT_EQ(ReadNew(&tail, &restarted), "");
    EXPECT_FALSE(restarted);
    // Half a line is returned as soon as it is written and the rest on the next read, so ReadNew
    // does not wait for a line break.
    Append("CKestrelFlash::DoFlash: Halt");
    EXPECT_EQ(ReadNew(&tail, &restarted), "CKestrelFlash::DoFlash: Halt");
    Append("ing Orla access to the PIC\r\n");
    EXPECT_EQ(ReadNew(&tail, &restarted), "ing Orla access to the PIC\r\n");
    EXPECT_EQ(ReadNew(&tail, &restarted), "");
}

TEST_F(LogTailTest, WaitsForAMissingFileAndStartsOverWhenItShrinks) {
    CLogTail tail(Path());
    tail.Begin();
    bool restarted = true;
    EXPECT_EQ(ReadNew(&tail, &restarted), "");
    EXPECT_FALSE(restarted);
    Append("first line of a new log\r\n");
    EXPECT_EQ(ReadNew(&tail, &restarted), "first line of a new log\r\n");
    EXPECT_FALSE(restarted);

    // The new file is shorter than the offset already read, so the tail starts again from its
    // beginning and sets restarted.
    Replace("short\r\n");
    EXPECT_EQ(ReadNew(&tail, &restarted), "short\r\n");
    EXPECT_TRUE(restarted);

    // Once the file is gone again, ReadNew gives no text and no restart flag.
    std::remove(Path().c_str());
    EXPECT_EQ(ReadNew(&tail, &restarted), "");
    EXPECT_FALSE(restarted);
}

TEST_F(LogTailTest, ReadsALargeAdditionWhole) {
    CLogTail tail(Path());
    tail.Begin();
    std::string big;
    // The loop builds about 100 KB of text, and one ReadNew call must return all of it.
    for (int i = 0; big.size() < 100000; ++i) big += "CPowerMicro::WriteData: 0015 bytes\r\n";
    Append(big);
    bool restarted = false;
    EXPECT_EQ(ReadNew(&tail, &restarted), big);
}

TEST(DebugLogPath, IsWhereThePlugInWritesItsLog) {
    std::string saved;
    // The variable's current value is saved so the test can put it back at the end.
    const bool wasSet = os::GetEnvironmentVariable("ZVFLASHLOG", &saved);
    const std::string system = os::GetSystemDirectoryNarrow();
    // The fallback is the drive part of the system directory, its first two characters, followed
    // by a fixed folder.
    const std::string fallback = system.substr(0, 2) + "\\MRXSYSTEM\\log\\flash.debug.log";
    const std::string longPath = "C:\\" + std::string(300, 'a');
    // An empty value counts as unset, and a value longer than the limit is cut to its first 259
    // characters.
    const struct {
        const char* value;  // null: unset
        std::string path;
    } cases[] = {
        {"C:\\logs\\run.log", "C:\\logs\\run.log"},
        {nullptr, fallback},
        {"", fallback},
        {longPath.c_str(), longPath.substr(0, 259)},
    };
    for (const auto& test : cases) {
        ASSERT_TRUE(os::SetEnvironmentVariable("ZVFLASHLOG", test.value));
        EXPECT_EQ(GetDebugLogPath(), test.path) << (test.value == nullptr ? "(unset)" : test.value);
    }
    os::SetEnvironmentVariable("ZVFLASHLOG", wasSet ? saved.c_str() : nullptr);
}

class InstallProgressTest : public LogFileTest {
protected:
    // The virtual clock is installed for the test's duration; TearDown clears it before the clock
    // member is destroyed.
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }

    // The output without the elapsed times, which the thread's polls move.
    std::string OutputWithoutTimes() const {
        std::string out;
        size_t at = 0;
        while (at < m_Output.size()) {
            // Each span from " (" to the next ')' is dropped; text after an unmatched " (" is kept
            // as it is.
            size_t open = m_Output.find(" (", at);
            size_t close = open == std::string::npos ? std::string::npos : m_Output.find(')', open);
            if (close == std::string::npos) break;
            out += m_Output.substr(at, open - at);
            at = close + 1;
        }
        return out + m_Output.substr(at);
    }

    os::CVirtualClock m_Clock;
    // Everything the console prints, from the progress lines or from PrintText, is collected in
    // m_Output.
    CConsole m_Console{[this](const std::string& text) { m_Output += text; }};
    std::string m_Output;
};

TEST_F(InstallProgressTest, FollowsTheLogFromInstallToTheLastLine) {
    // An earlier run's outcome, before Install was called, is not this one's.
    Append(Lines({FlashStep::Halting, FlashStep::Finished}));
    // With a total of two records, the two WriteData lines are expected to print as record 1 of 2
    // and record 2 of 2.
    CInstallProgress progress(Path(), RecordTotal{true, 2}, false, &m_Console);
    // Start is called after the earlier run's lines were written and before the new ones are
    // appended, so the earlier Halting and Finished lines are not shown.
    progress.Start();
    Append(Lines({FlashStep::Halting, FlashStep::Unlocking, FlashStep::Flashing}) +
           "CPowerMicro::WriteData: 0015 bytes\r\n");
    m_Console.PrintText("a message from the plug-in\n");
    // The flashing step's failureLine is in the log, yet the expected output has no line of its
    // own for it.
    Append("CPowerMicro::WriteData: 0015 bytes\r\n" + std::string(GetFlashStep(FlashStep::Flashing).failureLine) +
           "\r\n" + Lines({FlashStep::Resuming, FlashStep::Failed}));
    // All appended steps are expected in the output however little the polls had seen, so Stop
    // must handle what remains in the log before it returns.
    progress.Stop();
    // Whenever the thread looked, the plain lines are the same; only the
    // plug-in's message may fall between them anywhere.
    std::string lines = OutputWithoutTimes();
    const std::string message = "a message from the plug-in\n";
    const size_t at = lines.find(message);
    ASSERT_NE(at, std::string::npos);
    // The message is removed once, leaving only the step lines to compare.
    lines.erase(at, message.size());
    EXPECT_EQ(lines,
              "  halting\n"
              "  unlocking\n"
              "  flashing\n"
              "  flashing record 1 of 2\n"
              "  flashing record 2 of 2\n"
              "  resuming\n"
              "  failed\n");
}

TEST_F(InstallProgressTest, ShowsNothingWhenTheLogNeverAppears) {
    // An empty RecordTotal gives no record total, and since the log file never exists nothing may
    // be printed.
    CInstallProgress progress(Path(), RecordTotal{}, false, &m_Console);
    progress.Start();
    progress.Stop();
    // Stopping twice, as the destructor does, is harmless.
    progress.Stop();
    EXPECT_EQ(m_Output, "");
}

}  // namespace

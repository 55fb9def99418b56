/*
 * Checks CProgressTracker, which reads the plug-in's log as it arrives, in chunks that may end
 * anywhere, and turns it into progress states: the current flash step plus the number of records
 * written. Feed scans each completed line, matching step lines from the FLASH_STEPS table exactly
 * and counting record lines only while flashing; each state that differs from the last is appended
 * to an optional vector. GetState gives the current state and GetLastStepReached the step where a
 * failure was noted or where the sequence ended. A partial line is held between Feed calls until
 * its line end arrives or DropPartialLine discards it. FormatElapsed and FormatProgress, which
 * render these states, are checked at the end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/progress_tracker.h"

namespace {

using Step = FlashStep;

// The log of an update of a controller running its firmware, word for word,
// with the lines around the steps that the display must pass over.
const char UPDATE_LOG[] =
    "CKestrelFlash::DoFlash()\r\n"
    "CChannelInterface::VerifyFirmwareIsAlive: Checking Orla\r\n"
    "CKestrelFlash::DoFlash: Halting Orla access to the PIC\r\n"
    "CPowerMicro::HaltDevice()\r\n"
    "CKestrelFlash::DoFlash: Saving state\r\n"
    "CPowerMicro::SaveState: Beryl register set\r\n"
    "CKestrelFlash::DoFlash: Unlocking PIC\r\n"
    "CPowerMicro::Unlock()\r\n"
    "CPowerMicro::Unlock: Ready for update\r\n"
    "CKestrelFlash::DoFlash: Flashing PIC\r\n"
    "CPowerMicro::FlashHex()\r\n"
    "CPowerMicro::WriteData: 0007 bytes\r\n"
    "CPowerMicro::WriteData: 0015 bytes\r\n"
    "CPowerMicro::WriteData: I2C problem\r\n"
    "CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS\r\n"
    "CPowerMicro::WriteData: Error status = 03\r\n"
    "CPowerMicro::WriteData: 0015 bytes\r\n"
    "CPowerMicro::HexWorker: All done!\r\n"
    "CKestrelFlash::DoFlash: Resetting PIC\r\n"
    "CPowerMicro::Reset: Completed\r\n"
    "CKestrelFlash::DoFlash: Restoring state\r\n"
    "CPowerMicro::RestoreState()\r\n"
    "CKestrelFlash::DoFlash: Resuming Orla access to the PIC\r\n"
    "CPowerMicro::ResumeDevice()\r\n"
    "CKestrelFlash::DoFlash: All done (Result = TRUE)\r\n"
    "CComponent::Install: Exit\r\n";

// Expected changes for UPDATE_LOG: one per step line, and one per "bytes" record line after
// flashing begins; the error lines between records add none, and the count of 3 carries into every
// later step.
const std::vector<ProgressState> UPDATE_CHANGES = {
    {Step::Checking, 0},  {Step::Halting, 0},           {Step::SavingSettings, 0}, {Step::Unlocking, 0},
    {Step::Flashing, 0},  {Step::Flashing, 1},          {Step::Flashing, 2},       {Step::Flashing, 3},
    {Step::Resetting, 3}, {Step::RestoringSettings, 3}, {Step::Resuming, 3},       {Step::Finished, 3},
};

// Feeds the log in slices of piece bytes, the last one shorter, e.g. 10 bytes in pieces of 3 go as
// 3, 3, 3 and 1; all changes land in one vector.
std::vector<ProgressState> FeedInPieces(const std::string& log, size_t piece, CProgressTracker* tracker) {
    std::vector<ProgressState> changes;
    for (size_t at = 0; at < log.size(); at += piece) {
        tracker->Feed(log.data() + at, std::min(piece, log.size() - at), &changes);
    }
    return changes;
}

// Each line goes to Feed as its own chunk ending in CR LF.
std::vector<ProgressState> FeedLines(const std::vector<std::string>& lines, CProgressTracker* tracker) {
    std::vector<ProgressState> changes;
    for (const std::string& line : lines) {
        const std::string text = line + "\r\n";
        tracker->Feed(text.data(), text.size(), &changes);
    }
    return changes;
}

// Same as above on a new tracker, for tests that need only the changes.
std::vector<ProgressState> FeedLines(const std::vector<std::string>& lines) {
    CProgressTracker tracker;
    return FeedLines(lines, &tracker);
}

TEST(ProgressTracker, SeesEveryStepAndRecordHoweverTheLogIsSplit) {
    // Chunks end anywhere: inside a line, between CR and LF, or hold many lines.
    for (size_t piece : {1u, 2u, 3u, 5u, 17u, 64u, 1000u}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        CProgressTracker tracker;
        EXPECT_EQ(FeedInPieces(UPDATE_LOG, piece, &tracker), UPDATE_CHANGES);
        // The final state keeps the record count from flashing, 3, through to Finished.
        EXPECT_EQ(tracker.GetState(), (ProgressState{Step::Finished, 3}));
        EXPECT_EQ(tracker.GetLastStepReached(), Step::Finished);
    }
}

TEST(ProgressTracker, TakesLinesEndedWithLineFeedOnly) {
    std::string log = UPDATE_LOG;
    // Removes every CR; at is not advanced because the erase shifts the next character into its
    // place.
    for (size_t at = log.find('\r'); at != std::string::npos; at = log.find('\r', at)) log.erase(at, 1);
    CProgressTracker tracker;
    EXPECT_EQ(FeedInPieces(log, 7, &tracker), UPDATE_CHANGES);
}

// A step's lines as the plug-in words them.
std::string Begins(Step step) { return GetFlashStep(step).logLine; }
// The line the plug-in writes when this step fails; may be null for steps that cannot fail.
std::string Fails(Step step) { return GetFlashStep(step).failureLine; }

TEST(ProgressTracker, TakesEveryStepOfTheTableAndNotesWhereItFailed) {
    // Table entries without a log line are skipped; each other entry's line alone must give
    // exactly {its step, 0}.
    for (const FlashStepText& text : FLASH_STEPS) {
        if (text.logLine == nullptr) continue;
        SCOPED_TRACE(text.progressName);
        CProgressTracker tracker;
        EXPECT_EQ(FeedLines({text.logLine}, &tracker), (std::vector<ProgressState>{{text.step, 0}}));
        if (text.failureLine == nullptr) continue;
        // The failure line changes nothing shown; the end of the sequence
        // then tells where it failed.
        EXPECT_TRUE(FeedLines({text.failureLine}, &tracker).empty());
        // Resuming and Failed lines end the sequence; the step of the earlier failure line is what
        // GetLastStepReached then reports.
        FeedLines({Begins(Step::Resuming), Begins(Step::Failed)}, &tracker);
        EXPECT_EQ(tracker.GetState().step, Step::Failed);
        EXPECT_EQ(tracker.GetLastStepReached(), text.step);
    }
}

TEST(ProgressTracker, FollowsFailuresAndTheBootLoaderSequence) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<ProgressState> changes;
        Step lastReached;  // where it failed, or where it ended
    };
    const std::string resume = Begins(Step::Resuming);
    const std::string failed = Begins(Step::Failed);
    // Lines that are neither step nor record lines, such as "CPowerMicro::Unlock: Failed", change
    // nothing; a record count reached before a failure, like 2 mid-upload, carries into Resuming
    // and Failed.
    const Case cases[] = {
        {"unlock fails",
         {Begins(Step::Halting), Begins(Step::SavingSettings), Begins(Step::Unlocking), "CPowerMicro::Unlock: Failed",
          Fails(Step::Unlocking), "CFwFlash Error: Could not unlock the Power Management Controller!", resume, failed},
         {{Step::Halting, 0}, {Step::SavingSettings, 0}, {Step::Unlocking, 0}, {Step::Resuming, 0}, {Step::Failed, 0}},
         Step::Unlocking},
        {"upload fails mid-way",
         {Begins(Step::Flashing), "CPowerMicro::WriteData: 0015 bytes", "CPowerMicro::WriteData: 0015 bytes",
          "CPowerMicro::WriteData: Failed", "CPowerMicro::HexWorker: Upload failed (offset 002C)",
          Fails(Step::Flashing), resume, failed},
         {{Step::Flashing, 0}, {Step::Flashing, 1}, {Step::Flashing, 2}, {Step::Resuming, 2}, {Step::Failed, 2}},
         Step::Flashing},
        {"restore fails, and the resume after it: the first failure counts",
         {Begins(Step::RestoringSettings), Fails(Step::RestoringSettings), resume, Fails(Step::Resuming), failed},
         {{Step::RestoringSettings, 0}, {Step::Resuming, 0}, {Step::Failed, 0}},
         Step::RestoringSettings},
        {"only the resume fails",
         {Begins(Step::RestoringSettings), resume, Fails(Step::Resuming), failed},
         {{Step::RestoringSettings, 0}, {Step::Resuming, 0}, {Step::Failed, 0}},
         Step::Resuming},
        {"not ready, or the management processor silent: no step of the sequence",
         {Begins(Step::Checking), failed},
         {{Step::Checking, 0}, {Step::Failed, 0}},
         Step::Checking},
        {"boot loader: no settings saved or restored",
         {Begins(Step::Halting), Begins(Step::Unlocking), "CPowerMicro::Unlock: Already unlocked",
          Begins(Step::Flashing), "CPowerMicro::WriteData: 0005 bytes", Begins(Step::Resetting), resume,
          Begins(Step::Finished)},
         {{Step::Halting, 0},
          {Step::Unlocking, 0},
          {Step::Flashing, 0},
          {Step::Flashing, 1},
          {Step::Resetting, 1},
          {Step::Resuming, 1},
          {Step::Finished, 1}},
         Step::Finished},
        {"the log ends mid-way (the worker crashed)",
         {Begins(Step::Unlocking), Begins(Step::Flashing)},
         {{Step::Unlocking, 0}, {Step::Flashing, 0}},
         Step::Flashing},
    };
    // Each case starts from a fresh tracker, so failures noted in one case cannot leak into the
    // next.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CProgressTracker tracker;
        EXPECT_EQ(FeedLines(test.lines, &tracker), test.changes);
        EXPECT_EQ(tracker.GetLastStepReached(), test.lastReached);
    }
}

TEST(ProgressTracker, CountsOnlyWholeRecordLinesWhileFlashing) {
    // line | counted as a record once flashing
    const struct {
        const char* line;
        bool counted;
    } cases[] = {
        {"CPowerMicro::WriteData: 0015 bytes", true},
        {"CPowerMicro::WriteData: 10015 bytes", true},
        {"CPowerMicro::WriteData: 001f bytes", true},
        {"CPowerMicro::WriteData:  bytes", false},
        {"CPowerMicro::WriteData: 0015 bytes left", false},
        {"CPowerMicro::WriteData: 00G5 bytes", false},
        {"xCPowerMicro::WriteData: 0015 bytes", false},
        {"CPowerMicro::WriteData: I2C problem", false},
        {"CPowerMicro::WriteData: Error status = 03", false},
        {"CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS", false},
        {"CPowerMicro::WriteData: Failed", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        CProgressTracker tracker;
        // The same line comes once before and once after the Flashing line, so a count of 1 proves
        // it counted only after flashing began; a null changes vector is accepted.
        std::string text = std::string(test.line) + "\r\n" + Begins(Step::Flashing) + "\r\n" + test.line + "\r\n";
        tracker.Feed(text.data(), text.size(), nullptr);
        // The line before flashing began never counts.
        EXPECT_EQ(tracker.GetState(), (ProgressState{Step::Flashing, test.counted ? 1u : 0u}));
    }
}

TEST(ProgressTracker, MatchesStepLinesExactly) {
    std::string lowered = Begins(Step::Unlocking);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // None of these may match a step: a failure line on its own, a step line with text added
    // before or after, "All done" with an empty result, and a step line in lower case.
    EXPECT_TRUE(FeedLines({Fails(Step::Unlocking), Begins(Step::Unlocking) + " now", " " + Begins(Step::Unlocking),
                           "CKestrelFlash::DoFlash: All done (Result = )", lowered})
                    .empty());
}

TEST(ProgressTracker, KeepsAnUnfinishedLineUntilItEnds) {
    CProgressTracker tracker;
    std::vector<ProgressState> changes;
    const std::string line = Begins(Step::Unlocking);
    // All of the Unlocking line but its last 4 characters, with no line end.
    const std::string head = line.substr(0, line.size() - 4);
    tracker.Feed(head.data(), head.size(), &changes);
    EXPECT_TRUE(changes.empty());
    // The partial line is only held: no change is reported and the state stays Starting until the
    // rest arrives.
    EXPECT_EQ(tracker.GetState().step, Step::Starting);
    const std::string tail = line.substr(head.size()) + "\r\n";
    tracker.Feed(tail.data(), tail.size(), &changes);
    EXPECT_EQ(changes, (std::vector<ProgressState>{{Step::Unlocking, 0}}));
}

TEST(ProgressTracker, DropsTheUnfinishedLineOfALogThatStartedAnew) {
    CProgressTracker tracker;
    std::vector<ProgressState> changes;
    // The first 32 characters of the Flashing line, left without a line end.
    const std::string old = Begins(Step::Flashing).substr(0, 32);
    tracker.Feed(old.data(), old.size(), &changes);
    tracker.DropPartialLine();
    // Without the drop, the two would make one line that is no step.
    const std::string fresh = Begins(Step::Halting) + "\r\n";
    tracker.Feed(fresh.data(), fresh.size(), &changes);
    EXPECT_EQ(changes, (std::vector<ProgressState>{{Step::Halting, 0}}));
}

TEST(ProgressTracker, SkipsARunawayLineAndGoesOnAfterIt) {
    CProgressTracker tracker;
    std::vector<ProgressState> changes;
    // 20000 bytes with no line end in total over two Feeds.
    const std::string junk(10000, 'x');
    tracker.Feed(junk.data(), junk.size(), &changes);
    tracker.Feed(junk.data(), junk.size(), &changes);
    // The end of the junk line, however it ends, is not a step.
    const std::string text = Begins(Step::Resetting) + "\n" + Begins(Step::Resetting) + "\n";
    tracker.Feed(text.data(), text.size(), &changes);
    EXPECT_EQ(changes, (std::vector<ProgressState>{{Step::Resetting, 0}}));
}

// Whole seconds only, minutes never roll into hours: 0xFFFFFFFF ms is 4294967 s, which is 71582
// min 47 s.
TEST(FormatElapsed, ShowsMinutesAndSeconds) {
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {{0, "0:00"},       {999, "0:00"},      {59999, "0:59"},          {60000, "1:00"},
                 {605000, "10:05"}, {3725000, "62:05"}, {0xFFFFFFFFu, "71582:47"}};
    for (const auto& test : cases) EXPECT_EQ(FormatElapsed(test.ms), test.text) << test.ms;
}

// The text is two spaces, the step name and the elapsed time; the record count appears only while
// Flashing with a count above 0, with " of N" only when the total is known.
TEST(FormatProgress, NamesTheStepAndTheRecordsWhileFlashing) {
    const RecordTotal known{true, 140};
    const RecordTotal unknown{};
    const struct {
        ProgressState state;
        RecordTotal total;
        uint32_t ms;
        const char* text;
    } cases[] = {
        {{Step::Starting, 0}, known, 900, "  starting (0:00)"},
        {{Step::Halting, 0}, known, 1000, "  halting (0:01)"},
        {{Step::SavingSettings, 0}, known, 5000, "  saving settings (0:05)"},
        {{Step::Unlocking, 0}, known, 5000, "  unlocking (0:05)"},
        {{Step::Flashing, 0}, known, 8000, "  flashing (0:08)"},
        {{Step::Flashing, 12}, known, 37000, "  flashing record 12 of 140 (0:37)"},
        {{Step::Flashing, 12}, unknown, 37000, "  flashing record 12 (0:37)"},
        {{Step::Resetting, 140}, known, 61000, "  resetting (1:01)"},
        {{Step::RestoringSettings, 140}, known, 64000, "  restoring settings (1:04)"},
        {{Step::Resuming, 140}, known, 64000, "  resuming (1:04)"},
        {{Step::Finished, 140}, known, 70000, "  finished (1:10)"},
        {{Step::Failed, 3}, known, 70000, "  failed (1:10)"},
    };
    for (const auto& test : cases) EXPECT_EQ(FormatProgress(test.state, test.total, test.ms), test.text);
}

}  // namespace

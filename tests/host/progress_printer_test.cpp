/*
 * Checks CProgressPrinter, which turns tracker states into console text in two modes: plain, one
 * line per step and a thinned run of record lines, and terminal, a single line redrawn in place
 * with carriage returns at most every 100 ms. Each Update gets the states that changed since the
 * last call, the current state and the elapsed milliseconds, and Finish gets the same at the end.
 * A CConsole whose output callback appends to m_Output captures everything written. The console's
 * own PrintText is mixed in to show how plug-in messages and the live line take turns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/console_line.h"
#include "host/progress_printer.h"

namespace {

using Step = FlashStep;

// Each test reads and clears m_Output; the console calls back into it only when text is printed,
// after both members exist.
class ProgressPrinterTest : public ::testing::Test {
protected:
    CConsole m_Console{[this](const std::string& text) { m_Output += text; }};
    std::string m_Output;
};

// The states a tracker reports for n records of one flash.
std::vector<ProgressState> Records(uint32_t first, uint32_t last) {
    // Inclusive range of Flashing states, e.g. Records(1, 3) gives records 1, 2 and 3; first
    // greater than last gives none.
    std::vector<ProgressState> states;
    for (uint32_t n = first; n <= last; ++n) states.push_back({Step::Flashing, n});
    return states;
}

TEST_F(ProgressPrinterTest, PlainPrintsEveryStepAndEveryTenthOfTheRecords) {
    // false selects plain mode; 25 records are expected in total.
    CProgressPrinter printer(&m_Console, false, RecordTotal{true, 25});
    // In plain mode the opening "starting" state prints nothing: the expected text begins with
    // halting.
    printer.Update({}, {}, 0);
    // Several steps within one look at the log each get their line.
    printer.Update({{Step::Halting, 0}, {Step::SavingSettings, 0}, {Step::Unlocking, 0}}, {Step::Unlocking, 0}, 5000);
    printer.Update({{Step::Flashing, 0}}, {Step::Flashing, 0}, 8000);
    printer.Update(Records(1, 12), {Step::Flashing, 12}, 9000);
    // No changes means no line, even though time moved on.
    printer.Update({}, {Step::Flashing, 12}, 9500);
    printer.Update(Records(13, 25), {Step::Flashing, 25}, 11000);
    // Finish prints the remaining steps stamped with its own time: 75000 ms shows as 1:15.
    printer.Finish({{Step::Resetting, 25}, {Step::RestoringSettings, 25}, {Step::Resuming, 25}, {Step::Finished, 25}},
                   {Step::Finished, 25}, 75000);
    EXPECT_EQ(m_Output,
              "  halting (0:05)\n"
              "  saving settings (0:05)\n"
              "  unlocking (0:05)\n"
              "  flashing (0:08)\n"
              // 10% of 25 records is 2.5: a line at 3, 5, 8, 10, 13, ...
              "  flashing record 3 of 25 (0:09)\n"
              "  flashing record 5 of 25 (0:09)\n"
              "  flashing record 8 of 25 (0:09)\n"
              "  flashing record 10 of 25 (0:09)\n"
              "  flashing record 13 of 25 (0:11)\n"
              "  flashing record 15 of 25 (0:11)\n"
              "  flashing record 18 of 25 (0:11)\n"
              "  flashing record 20 of 25 (0:11)\n"
              "  flashing record 23 of 25 (0:11)\n"
              "  flashing record 25 of 25 (0:11)\n"
              "  resetting (1:15)\n"
              "  restoring settings (1:15)\n"
              "  resuming (1:15)\n"
              "  finished (1:15)\n");
}

TEST_F(ProgressPrinterTest, PlainRecordLinesForOddTotals) {
    // The expected record lines: 3 records each get a line since a tenth is under one; with 4
    // counted, records 5 to 9 add nothing; a count of 0 shows only record 1; an unknown total
    // shows every hundredth record.
    const struct {
        const char* name;
        RecordTotal total;
        uint32_t sent;
        std::vector<uint32_t> shown;
    } cases[] = {
        {"fewer records than tenths: every record", {true, 3}, 3, {1, 2, 3}},
        {"more records than counted: none after the last tenth", {true, 4}, 9, {1, 2, 3, 4}},
        {"none counted", {true, 0}, 3, {1}},
        {"unknown total: every hundred", {false, 0}, 250, {100, 200}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        m_Output.clear();
        CProgressPrinter printer(&m_Console, false, test.total);
        printer.Update({{Step::Flashing, 0}}, {Step::Flashing, 0}, 0);
        printer.Update(Records(1, test.sent), {Step::Flashing, test.sent}, 0);
        std::string expected = "  flashing (0:00)\n";
        for (uint32_t n : test.shown) {
            // " of N" appears only when the total is known, matching the unknown case's "flashing
            // record 100 (0:00)".
            expected += "  flashing record " + std::to_string(n) +
                        (test.total.known ? " of " + std::to_string(test.total.count) : "") + " (0:00)\n";
        }
        EXPECT_EQ(m_Output, expected);
    }
}

// Neither Update nor Finish writes anything when no state ever changed.
TEST_F(ProgressPrinterTest, PlainPrintsNothingWhenNoStepRan) {
    CProgressPrinter printer(&m_Console, false, RecordTotal{true, 10});
    printer.Update({}, {}, 100);
    printer.Finish({}, {}, 200);
    EXPECT_EQ(m_Output, "");
}

TEST_F(ProgressPrinterTest, TerminalRedrawsInPlaceAtMostTenTimesASecond) {
    // true selects terminal mode, so every drawing starts with "\r" and none ends the line.
    CProgressPrinter printer(&m_Console, true, RecordTotal{true, 140});
    printer.Update({}, {}, 0);
    // The first Update draws at once, even with no step: "  starting (0:00)" is 17 characters.
    EXPECT_EQ(m_Output, "\r  starting (0:00)");
    m_Output.clear();
    // Too soon after the last drawing.
    printer.Update({{Step::Halting, 0}}, {Step::Halting, 0}, 50);
    EXPECT_EQ(m_Output, "");
    // At 100 ms it is drawn; "  halting (0:00)" is 16 characters, so one space covers the 17th of
    // the previous text.
    printer.Update({}, {Step::Halting, 0}, 100);
    // Blanks what "starting" leaves over.
    EXPECT_EQ(m_Output, "\r  halting (0:00) ");
    m_Output.clear();
    // The same text is not written again.
    printer.Update({}, {Step::Halting, 0}, 300);
    EXPECT_EQ(m_Output, "");
    // Drawn as "  flashing record 12 of 140 (0:37)", 34 characters.
    printer.Update({}, {Step::Flashing, 12}, 37000);
    // A shorter line blanks what is left of the longer one.
    printer.Update({}, {Step::Resetting, 140}, 61000);
    // "  resetting (1:01)" is 18 characters, so 34 - 18 = 16 spaces blank the rest of the flashing
    // line.
    EXPECT_EQ(m_Output, "\r  flashing record 12 of 140 (0:37)\r  resetting (1:01)" + std::string(34 - 18, ' '));
}

TEST_F(ProgressPrinterTest, TerminalLineEndsWithTheLastStateOrIsErased) {
    {
        CProgressPrinter printer(&m_Console, true, RecordTotal{});
        printer.Update({}, {Step::Resuming, 3}, 1000);
        // Install returned within the redraw interval: the outcome still shows.
        printer.Finish({{Step::Failed, 3}}, {Step::Failed, 3}, 1010);
        EXPECT_EQ(m_Output, "\r  resuming (0:01)\r  failed (0:01)  \n");
    }
    m_Output.clear();
    {
        // Install refused without running the sequence: nothing stays.
        CProgressPrinter printer(&m_Console, true, RecordTotal{});
        printer.Update({}, {}, 0);
        // With no state ever reached, Finish overwrites the 17 characters of "starting" with
        // spaces and returns to the line start without a newline.
        printer.Finish({}, {}, 20);
        EXPECT_EQ(m_Output, "\r  starting (0:00)\r" + std::string(17, ' ') + "\r");
    }
}

TEST_F(ProgressPrinterTest, PlugInTextIsNeverMixedWithTheLiveLine) {
    CProgressPrinter printer(&m_Console, true, RecordTotal{true, 140});
    // Draws "  unlocking (0:05)", 18 characters, which sets the width of the blank below.
    printer.Update({}, {Step::Unlocking, 0}, 5000);
    // The plug-in's message takes the line's place ...
    m_Console.PrintText("Unlocking the controller\n");
    // ... and the line comes back under it, even with the same text.
    printer.Update({}, {Step::Unlocking, 0}, 5100);
    // A message that leaves its line open is not overwritten.
    m_Console.PrintText("Please wait");
    printer.Update({}, {Step::Unlocking, 0}, 5200);
    printer.Finish({}, {Step::Finished, 0}, 6000);
    // Carriage return, 18 spaces, carriage return: erases the live line so a message starts at
    // column 0.
    const std::string blank = "\r" + std::string(18, ' ') + "\r";
    // After "Please wait" the console ends the open line with "\n" before redrawing, and Finish's
    // "  finished (0:06) " is one character shorter than the unlocking text, hence the single
    // trailing space.
    EXPECT_EQ(m_Output, "\r  unlocking (0:05)" + blank + "Unlocking the controller\n" + "\r  unlocking (0:05)" + blank +
                            "Please wait" + "\n\r  unlocking (0:05)" + "\r  finished (0:06) " + "\n");
}

// In plain mode a step line after text that left its line open starts with "\n"; after "Done\n"
// none is added.
TEST_F(ProgressPrinterTest, PlainLinesStartOnALineOfTheirOwn) {
    CProgressPrinter printer(&m_Console, false, RecordTotal{});
    m_Console.PrintText("Please wait");
    printer.Update({{Step::Halting, 0}}, {Step::Halting, 0}, 0);
    m_Console.PrintText("Done\n");
    printer.Update({{Step::Unlocking, 0}}, {Step::Unlocking, 0}, 0);
    EXPECT_EQ(m_Output, "Please wait\n  halting (0:00)\nDone\n  unlocking (0:00)\n");
}

}  // namespace

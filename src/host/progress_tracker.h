// The state of an installation as the plug-in's debug log tells it: the
// flash sequence's step (by the lines FLASH_STEPS gives) and, while
// flashing, the records sent. Fed with the log's text in chunks of any size;
// only whole lines count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flashsteps/flash_steps.h"

struct ProgressState {
    FlashStep step = FlashStep::Starting;
    uint32_t recordsSent = 0;  // counted while flashing

    bool operator==(const ProgressState& other) const { return step == other.step && recordsSent == other.recordsSent; }
};

class CProgressTracker {
public:
    // Takes the lines the chunk completes; appends the state after every
    // line that changed it, so no step is missed when several arrive at once.
    void Feed(const char* text, size_t length, std::vector<ProgressState>* changes);
    // The log started anew (truncated or replaced): an unfinished line of
    // the old text will never be completed.
    void DropPartialLine();
    const ProgressState& GetState() const { return m_State; }
    // The step the sequence failed at, once it did; otherwise the current
    // step (Finished after a success).
    FlashStep GetLastStepReached() const { return m_Failed ? m_FailedStep : m_State.step; }

private:
    bool TakeLine(const std::string& line);
    void NoteFailure();

    ProgressState m_State;
    bool m_Failed = false;
    FlashStep m_FailedStep = FlashStep::Starting;
    std::string m_Partial;
    bool m_SkipToLineEnd = false;
};

// Elapsed time as m:ss (minutes keep counting past 59).
std::string FormatElapsed(uint32_t milliseconds);

// The number of records the plug-in will send, when known.
struct RecordTotal {
    bool known = false;
    uint32_t count = 0;
};

// "  flashing record 12 of 140 (0:37)", "  unlocking (0:05)"; the records
// appear only while flashing, once one was sent, and without " of N" when
// the total is unknown.
std::string FormatProgress(const ProgressState& state, const RecordTotal& total, uint32_t elapsedMs);

#include "host/progress_tracker.h"

#include <cstdio>
#include <cstring>

namespace {

// The plug-in's lines are at most 1023 bytes; a longer run without a line
// feed is not one of them.
constexpr size_t MAX_LINE = 4096;

const char WRITE_DATA_PREFIX[] = "CPowerMicro::WriteData: ";
const char WRITE_DATA_SUFFIX[] = " bytes";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "CPowerMicro::WriteData: %04X bytes", logged once per record: a resend
// after a bad status does not log it again.
bool IsRecordLine(const std::string& line) {
    const size_t prefix = sizeof(WRITE_DATA_PREFIX) - 1;
    const size_t suffix = sizeof(WRITE_DATA_SUFFIX) - 1;
    if (line.size() <= prefix + suffix || line.compare(0, prefix, WRITE_DATA_PREFIX) != 0 ||
        line.compare(line.size() - suffix, suffix, WRITE_DATA_SUFFIX) != 0)
        return false;
    for (size_t i = prefix; i < line.size() - suffix; ++i) {
        if (!IsHexDigit(line[i])) return false;
    }
    return true;
}

}  // namespace

void CProgressTracker::Feed(const char* text, size_t length, std::vector<ProgressState>* changes) {
    const char* end = text + length;
    while (text < end) {
        const char* lineFeed = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
        const char* stop = lineFeed != nullptr ? lineFeed : end;
        if (!m_SkipToLineEnd) {
            m_Partial.append(text, stop);
            if (m_Partial.size() > MAX_LINE) {
                m_Partial.clear();
                m_SkipToLineEnd = true;
            }
        }
        if (lineFeed == nullptr) break;
        if (!m_SkipToLineEnd) {
            // The log is written in text mode: lines end in CR LF.
            if (!m_Partial.empty() && m_Partial.back() == '\r') m_Partial.pop_back();
            if (TakeLine(m_Partial) && changes != nullptr) changes->push_back(m_State);
        }
        m_Partial.clear();
        m_SkipToLineEnd = false;
        text = lineFeed + 1;
    }
}

void CProgressTracker::DropPartialLine() {
    m_Partial.clear();
    m_SkipToLineEnd = false;
}

// Only the first failure counts: a failing resume after it changes nothing.
void CProgressTracker::NoteFailure() {
    if (m_Failed) return;
    m_Failed = true;
    m_FailedStep = m_State.step;
}

bool CProgressTracker::TakeLine(const std::string& line) {
    if (m_State.step == FlashStep::Flashing && IsRecordLine(line)) {
        ++m_State.recordsSent;
        return true;
    }
    for (const FlashStepText& text : FLASH_STEPS) {
        // A step that fails says so before the sequence goes on to resume
        // the management processor's access.
        if (text.failureLine != nullptr && line == text.failureLine) {
            NoteFailure();
            return false;
        }
        if (text.logLine != nullptr && line == text.logLine) {
            // A sequence that ends without a step's failure line (the
            // management processor never answered) failed where it stood.
            if (text.step == FlashStep::Failed) NoteFailure();
            m_State.step = text.step;
            if (text.step == FlashStep::Flashing) m_State.recordsSent = 0;
            return true;
        }
    }
    return false;
}

std::string FormatElapsed(uint32_t milliseconds) {
    const uint32_t seconds = milliseconds / 1000;
    char text[32];
    std::snprintf(text, sizeof(text), "%lu:%02lu", static_cast<unsigned long>(seconds / 60),
                  static_cast<unsigned long>(seconds % 60));
    return text;
}

std::string FormatProgress(const ProgressState& state, const RecordTotal& total, uint32_t elapsedMs) {
    std::string line = std::string("  ") + GetFlashStep(state.step).progressName;
    if (state.step == FlashStep::Flashing && state.recordsSent > 0) {
        line += " record " + std::to_string(state.recordsSent);
        if (total.known) line += " of " + std::to_string(total.count);
    }
    return line + " (" + FormatElapsed(elapsedMs) + ")";
}

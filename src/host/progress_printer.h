// Shows the installation's progress. On a terminal one live line is redrawn
// in place, at most every REDRAW_INTERVAL_MS. Elsewhere (a file, a pipe) one
// plain line is printed per step, and while flashing one at every tenth of
// the records (every PLAIN_RECORD_STEP records when the total is unknown).
#pragma once

#include <cstdint>
#include <vector>

#include "host/progress_tracker.h"

class CConsole;

constexpr uint32_t REDRAW_INTERVAL_MS = 100;
constexpr uint32_t PLAIN_RECORD_STEP = 100;

class CProgressPrinter {
public:
    CProgressPrinter(CConsole* console, bool terminal, const RecordTotal& total)
        : m_pConsole(console), m_Terminal(terminal), m_Total(total) {}

    // changes: the states since the last update, in order; state: the
    // current one; elapsedMs: since Install was called.
    void Update(const std::vector<ProgressState>& changes, const ProgressState& state, uint32_t elapsedMs);
    // Install returned: the last changes are shown and the live line ends,
    // kept when the sequence ran at all, else erased.
    void Finish(const std::vector<ProgressState>& changes, const ProgressState& state, uint32_t elapsedMs);

private:
    void PrintPlain(const ProgressState& change, uint32_t elapsedMs);
    // Which tenth of the records (or which hundred when the total is
    // unknown) has been reached.
    uint32_t GetRecordMark(uint32_t recordsSent) const;

    CConsole* m_pConsole;  // not owned
    bool m_Terminal;
    RecordTotal m_Total;
    bool m_Drawn = false;
    uint32_t m_LastDrawMs = 0;
    FlashStep m_LastStep = FlashStep::Starting;
    uint32_t m_LastMark = 0;
};

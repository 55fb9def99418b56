/*
 * Shows progress from the states the tracker collected: in plain mode PrintPlain prints every step
 * change and every new record mark, while on a terminal only the current state is redrawn,
 * throttled by elapsed time. m_LastStep and m_LastMark hold what plain mode printed last, and
 * m_Drawn and m_LastDrawMs hold when the terminal last drew.
 */
#include "host/progress_printer.h"

#include "host/console_line.h"

uint32_t CProgressPrinter::GetRecordMark(uint32_t recordsSent) const {
    if (!m_Total.known) return recordsSent / PLAIN_RECORD_STEP;
    // A known total of zero counts any record sent as the whole, mark 10, so there is no division
    // by zero.
    if (m_Total.count == 0) return recordsSent > 0 ? 10 : 0;
    // Computed in 64 bits so the product cannot overflow; with a total of 140, 37 records sent
    // give 370 / 140 = mark 2.
    const uint64_t tenths = static_cast<uint64_t>(recordsSent) * 10 / m_Total.count;
    // More records than counted must not print a line for each.
    return tenths > 10 ? 10 : static_cast<uint32_t>(tenths);
}

void CProgressPrinter::PrintPlain(const ProgressState& change, uint32_t elapsedMs) {
    if (change.step != m_LastStep) {
        m_LastStep = change.step;
        m_LastMark = GetRecordMark(change.recordsSent);
        m_pConsole->PrintLine(FormatProgress(change, m_Total, elapsedMs));
        return;
    }
    if (change.step != FlashStep::Flashing) return;
    const uint32_t mark = GetRecordMark(change.recordsSent);
    if (mark > m_LastMark) {
        m_LastMark = mark;
        m_pConsole->PrintLine(FormatProgress(change, m_Total, elapsedMs));
    }
}

void CProgressPrinter::Update(const std::vector<ProgressState>& changes, const ProgressState& state,
                              uint32_t elapsedMs) {
    if (!m_Terminal) {
        for (const ProgressState& change : changes) PrintPlain(change, elapsedMs);
        return;
    }
    if (m_Drawn && elapsedMs - m_LastDrawMs < REDRAW_INTERVAL_MS) return;
    m_pConsole->ShowLiveLine(FormatProgress(state, m_Total, elapsedMs));
    m_Drawn = true;
    m_LastDrawMs = elapsedMs;
}

void CProgressPrinter::Finish(const std::vector<ProgressState>& changes, const ProgressState& state,
                              uint32_t elapsedMs) {
    if (!m_Terminal) {
        for (const ProgressState& change : changes) PrintPlain(change, elapsedMs);
        return;
    }
    // Starting means no step line was ever seen, so the live line is erased rather than kept.
    if (state.step == FlashStep::Starting) {
        m_pConsole->EndLiveLine(false);
        return;
    }
    m_pConsole->ShowLiveLine(FormatProgress(state, m_Total, elapsedMs));
    m_pConsole->EndLiveLine(true);
}

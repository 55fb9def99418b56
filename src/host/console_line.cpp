#include "host/console_line.h"

#include <cstdio>

#include "os/no_destructor.h"

void CConsole::Write(const std::string& text) {
    if (!text.empty()) m_Writer(text);
}

// A carriage return, blanks over the old text, and a carriage return again:
// works on every terminal, with no control sequences.
void CConsole::EraseLiveLine() {
    if (!m_LiveShown) return;
    Write("\r" + std::string(m_LiveLine.size(), ' ') + "\r");
    m_LiveShown = false;
    m_LiveLine.clear();
}

void CConsole::PrintText(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (text.empty()) return;
    EraseLiveLine();
    Write(text);
    m_AtLineStart = text.back() == '\n';
}

void CConsole::PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_Lock);
    EraseLiveLine();
    Write((m_AtLineStart ? "" : "\n") + line + "\n");
    m_AtLineStart = true;
}

void CConsole::ShowLiveLine(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_LiveShown && line == m_LiveLine) return;
    std::string out;
    if (!m_LiveShown && !m_AtLineStart) {
        // The plug-in left a line open; the live line must not overwrite it.
        out = "\n";
        m_AtLineStart = true;
    }
    out += "\r" + line;
    if (m_LiveShown && m_LiveLine.size() > line.size()) out += std::string(m_LiveLine.size() - line.size(), ' ');
    Write(out);
    m_LiveShown = true;
    m_LiveLine = line;
}

void CConsole::EndLiveLine(bool keep) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_LiveShown) return;
    if (keep) {
        Write("\n");
        m_LiveShown = false;
        m_LiveLine.clear();
    } else {
        EraseLiveLine();
    }
}

namespace {

void WriteStandardOutput(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void WriteStandardError(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

CConsole& StandardConsole() {
    // Never destroyed: the plug-in may still print while statics go away.
    static os::CNoDestructor<CConsole> s_Console(WriteStandardOutput);
    return s_Console.Get();
}

CConsole& ErrorConsole() {
    static os::CNoDestructor<CConsole> s_Console(WriteStandardError);
    return s_Console.Get();
}

// Standard output shared by the live progress line and the plug-in's own
// messages, which arrive on other threads. The live line is erased before
// any other text is written, so neither garbles the other.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

class CConsole {
public:
    using Writer = std::function<void(const std::string& text)>;
    explicit CConsole(Writer writer) : m_Writer(std::move(writer)) {}

    // Text from the plug-in, written as it is (it need not end a line).
    void PrintText(const std::string& text);
    // One whole line of the host's own; the line feed is added.
    void PrintLine(const std::string& line);
    // Shows line in place of the live line (ASCII, no line feed).
    void ShowLiveLine(const std::string& line);
    // Ends the live line: kept with a line feed after it, or erased.
    void EndLiveLine(bool keep);

private:
    void EraseLiveLine();
    void Write(const std::string& text);

    Writer m_Writer;
    std::mutex m_Lock;
    bool m_LiveShown = false;
    std::string m_LiveLine;
    // Whether the cursor is at the start of a line, outside the live line.
    bool m_AtLineStart = true;
};

// The console over stdout, flushed after every write.
CConsole& StandardConsole();
// The console over stderr, for a command whose stdout carries only its JSON.
CConsole& ErrorConsole();

// The debug log of a test program: one temporary file per process, chosen
// before the first message, and what was logged since a mark.
#pragma once

#include <cstddef>
#include <string>

class CTestLog {
public:
    // Marks the current end of the log.
    CTestLog();

    // Everything logged since the mark, line ends as "\n".
    std::string Text() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;

private:
    size_t m_Start;
};

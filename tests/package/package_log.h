// The debug log of the package tests: one temporary file for the program,
// and what was logged since a mark.
#pragma once

#include <string>

class CPackageLog {
public:
    CPackageLog();  // marks the current end of the log

    std::string Text() const;  // logged since the mark, line ends as "\n"
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    size_t m_Start;
};

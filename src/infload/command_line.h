// The program's arguments from its whole command line.
#pragma once

#include <string>
#include <vector>

// Splits a command line as the C runtime does for main's argv: the program
// name runs to the first blank (or to its closing quote when it starts with
// one); after it, blanks separate arguments, quotes group, 2n backslashes
// before a quote give n backslashes and a grouping quote, 2n+1 give n
// backslashes and a literal quote, and "" inside a group is a literal quote.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);

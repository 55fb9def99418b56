// Splitting and joining command lines the Windows way, the same on every
// platform.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace os {

// The arguments of a command line as CommandLineToArgvW and the C runtime
// see them: the program name ends at the first blank (or its closing quote
// when it starts with one); after it, blanks separate arguments, quotes group,
// 2n backslashes before a quote give n backslashes and a quote that groups,
// 2n+1 give n backslashes and a literal quote, and "" inside a group is a
// literal quote.
std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine);

// Where the arguments begin: the count of characters that the blanks before
// the program name and the name itself, with its quotes, take at the start
// of the command line (the rule above). 0 for a null line.
size_t GetProgramNameLength(const wchar_t* commandLine);

// One argument quoted so that SplitCommandLine gives it back unchanged;
// unquoted when it has no blank and no quote and is not empty.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace os

/*
 * Splits Windows-style command lines into arguments and quotes arguments back. SplitCommandLine
 * and GetProgramNameLength both read the program name through ReadProgramName, so they agree on
 * where the arguments start.
 */
#include "os/command_line.h"

namespace os {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program name, after any blanks: no backslash rules. Returns where it
// ends.
const wchar_t* ReadProgramName(const wchar_t* p, std::wstring* program) {
    while (IsBlank(*p)) ++p;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') program->push_back(*p++);
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && !IsBlank(*p)) program->push_back(*p++);
    }
    return p;
}

}  // namespace

size_t GetProgramNameLength(const wchar_t* commandLine) {
    if (commandLine == nullptr) return 0;
    std::wstring program;
    // The length is how far ReadProgramName advanced; the collected name is dropped. For two
    // blanks, "a b", a blank and x, that is 7.
    return static_cast<size_t>(ReadProgramName(commandLine, &program) - commandLine);
}

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine) {
    std::vector<std::wstring> arguments;
    if (commandLine == nullptr) return arguments;
    const wchar_t* p = commandLine;
    while (IsBlank(*p)) ++p;
    // An all-blank line gives no arguments at all, not one empty program name.
    if (*p == L'\0') return arguments;

    std::wstring program;
    p = ReadProgramName(p, &program);
    arguments.push_back(program);

    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p == L'\0') break;
        std::wstring argument;
        bool quoted = false;
        while (*p != L'\0' && (quoted || !IsBlank(*p))) {
            if (*p == L'\\') {
                size_t backslashes = 0;
                while (*p == L'\\') {
                    ++backslashes;
                    ++p;
                }
                // Three backslashes then a quote give one backslash and a literal quote. Two give
                // one backslash and leave the quote for the next pass, where it toggles grouping.
                if (*p == L'"') {
                    argument.append(backslashes / 2, L'\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back(L'"');
                        ++p;
                    }
                } else {
                    argument.append(backslashes, L'\\');
                }
            } else if (*p == L'"') {
                // Inside a group, two quotes in a row give one literal quote and keep the group
                // open.
                if (quoted && p[1] == L'"') {
                    argument.push_back(L'"');
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                argument.push_back(*p++);
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

std::wstring QuoteArgument(const std::wstring& argument) {
    // An empty argument must be quoted, or it would vanish between blanks.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out(1, L'"');
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // For a backslash then a quote, 1*2+1 = 3 backslashes precede the quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled so that the closing quote still ends the group.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace os

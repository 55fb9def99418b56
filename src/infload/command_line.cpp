/*
 * Splits a wide command line: SplitCommandLine skips leading blanks, takes the program name by its
 * simpler rule, then calls TakeArgument for each argument, which advances the shared pointer past
 * what it consumed.
 */
#include "infload/command_line.h"

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// One argument after the program name, from p up to the blank that ends it.
std::wstring TakeArgument(const wchar_t*& p) {
    std::wstring argument;
    bool quoted = false;
    while (*p != L'\0' && (quoted || !IsBlank(*p))) {
        if (*p == L'\\') {
            size_t backslashes = 0;
            while (*p == L'\\') {
                ++backslashes;
                ++p;
            }
            // A run of backslashes that does not end at a quote stays as it is.
            if (*p != L'"') {
                argument.append(backslashes, L'\\');
                continue;
            }
            // Before a quote, three backslashes give one backslash and a literal quote; four give
            // two backslashes and leave the quote to group.
            argument.append(backslashes / 2, L'\\');
            if (backslashes % 2 == 1) {
                argument.push_back(L'"');
                ++p;
            }
        } else if (*p == L'"') {
            // Inside a group a doubled quote gives one literal quote, and the group goes on.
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
    return argument;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(const wchar_t* commandLine) {
    std::vector<std::wstring> arguments;
    if (commandLine == nullptr) return arguments;
    const wchar_t* p = commandLine;
    while (IsBlank(*p)) ++p;
    // A line of blanks only gives no arguments, not even an empty program name.
    if (*p == L'\0') return arguments;

    // The program name knows no backslash rules.
    std::wstring program;
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') program.push_back(*p++);
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && !IsBlank(*p)) program.push_back(*p++);
    }
    arguments.push_back(program);

    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p == L'\0') break;
        arguments.push_back(TakeArgument(p));
    }
    return arguments;
}

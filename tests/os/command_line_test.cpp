/*
 * Tests the command line helpers. os::SplitCommandLine splits a wide command line into arguments
 * by the C runtime's quoting rules, and os::GetProgramNameLength gives where the arguments begin.
 * Each test walks a table of lines with their expected results and also checks a null line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/command_line.h"

namespace {

// Quotes group spaces and are dropped. Before a quote, 2n backslashes give n backslashes and the
// quote still groups, while 2n+1 give n backslashes and a literal quote. A doubled quote inside a
// quoted run gives one quote, and an unclosed quote runs to the end. The program name takes none
// of these rules.
TEST(CommandLine, SplitsAsTheCRuntimeDoes) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> arguments;
    } cases[] = {
        {L"", {}},
        {L"   ", {}},
        {L"infload", {L"infload"}},
        {L"infload MrxCiDrv.inf PCI\\VEN_1F5A&DEV_0C1E", {L"infload", L"MrxCiDrv.inf", L"PCI\\VEN_1F5A&DEV_0C1E"}},
        {L"  infload \t /U   PCI\\VEN_1  ", {L"infload", L"/U", L"PCI\\VEN_1"}},
        // The program name keeps its backslashes and ends at its closing quote.
        {L"\"C:\\Program Files\\x\\infload.exe\" a", {L"C:\\Program Files\\x\\infload.exe", L"a"}},
        {L"C:\\dir\\infload.exe\\ a", {L"C:\\dir\\infload.exe\\", L"a"}},
        {L"infload \"C:\\a b\\MrxCiDrv.inf\" id", {L"infload", L"C:\\a b\\MrxCiDrv.inf", L"id"}},
        {L"infload \"\" id", {L"infload", L"", L"id"}},
        {L"infload a\"b c\"d", {L"infload", L"ab cd"}},
        // Backslashes count only before a quote.
        {L"infload PCI\\\\VEN", {L"infload", L"PCI\\\\VEN"}},
        {L"infload a\\\\\"b c\"", {L"infload", L"a\\b c"}},
        {L"infload a\\\"b", {L"infload", L"a\"b"}},
        {L"infload a\\\\\\\"b", {L"infload", L"a\\\"b"}},
        {L"infload \"dir\\\\\" next", {L"infload", L"dir\\", L"next"}},
        {L"infload \"say \"\"hi\"\"\"", {L"infload", L"say \"hi\""}},
        {L"infload \"open to the end", {L"infload", L"open to the end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line: " << c.line);
        EXPECT_EQ(os::SplitCommandLine(c.line), c.arguments);
    }
    // A null line gives no arguments, the same as an empty one.
    EXPECT_TRUE(os::SplitCommandLine(nullptr).empty());
}

// The length includes leading blanks and both quotes: the quoted name is 22 characters plus 2
// quotes, giving 24. An unquoted name stops at the first space or tab, so "C:\Tools -d x\host.exe"
// gives 8, and an unclosed quote runs to the end (16).
TEST(CommandLine, ArgumentsBeginAfterTheProgramName) {
    struct Case {
        const wchar_t* line;
        size_t length;
    } cases[] = {
        {L"", 0},
        {L"host.exe", 8},
        {L"host.exe /d ", 8},
        {L"host.exe\t/d", 8},
        {L"  host.exe /d", 10},
        {L"\"C:\\Tools -d x\\host.exe\" /d", 24},
        {L"\"C:\\Tools -d x\\host.exe\"/d", 24},
        {L"\"open to the end", 16},
        {L"C:\\Tools -d x\\host.exe", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "line: " << c.line);
        EXPECT_EQ(os::GetProgramNameLength(c.line), c.length);
    }
    // A null line measures 0, as the empty one does.
    EXPECT_EQ(os::GetProgramNameLength(nullptr), 0u);
}

}  // namespace

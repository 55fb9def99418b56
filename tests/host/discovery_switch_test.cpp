#include "host/discovery_switch.h"

#include <gtest/gtest.h>

#include "os/process.h"

namespace {

struct SwitchCase {
    const wchar_t* commandLine;
    bool found;
    const wchar_t* reportFile;
};

// The host must read the switch exactly as the plug-in does, or it would
// let the plug-in run discovery (or an installation) it did not mean.
TEST(DiscoverySwitch, ReadsTheCommandLineAsThePluginDoes) {
    const SwitchCase cases[] = {
        {L"host info", false, L""},
        {L"host /d", true, L"VQ099999_disc.xml"},  // the appended space completes the switch
        {L"host /D report.xml", true, L"report.xml"},
        {L"host -d  report.xml more words", true, L"report.xml"},
        {L"host /d \"my report.xml\" more", true, L"my report.xml"},
        {L"host /d \"unterminated name", true, L"unterminated name "},  // up to the appended space
        {L"host /dx report.xml", false, L""},
        {L"host/d report.xml", false, L""},
        // The switch counts only after the program's name.
        {L"\"C:\\pkg -d x\\host.exe\" info", false, L""},
        {L"\"C:\\pkg -d x\\host.exe\" -d", true, L"VQ099999_disc.xml"},
        {L"\"C:\\pkg /d x\\host.exe\" /d r.xml", true, L"r.xml"},
        {L"host -d a.xml /d b.xml", true, L"b.xml"},  // " /d " is looked for first
    };
    for (const SwitchCase& c : cases) {
        std::wstring file;
        EXPECT_EQ(FindDiscoverySwitch(c.commandLine, &file), c.found) << c.commandLine;
        if (c.found) {
            EXPECT_EQ(file, c.reportFile) << c.commandLine;
        }
    }
}

TEST(DiscoverySwitch, QuotesOnlyWhatThePluginCanReadBack) {
    std::wstring token;
    ASSERT_TRUE(QuoteReportFile(L"report.xml", &token));
    EXPECT_EQ(token, L"report.xml");
    ASSERT_TRUE(QuoteReportFile(L"my report.xml", &token));
    EXPECT_EQ(token, L"\"my report.xml\"");
    EXPECT_FALSE(QuoteReportFile(L"", &token));
    EXPECT_FALSE(QuoteReportFile(L"a\"b.xml", &token));

    std::wstring file;
    ASSERT_TRUE(QuoteReportFile(L"my report.xml", &token));
    ASSERT_TRUE(FindDiscoverySwitch(L"host /d " + token, &file));
    EXPECT_EQ(file, L"my report.xml");
}

TEST(DiscoverySwitch, FullPathKeepsAbsolutePathsAndAnchorsRelativeOnes) {
    EXPECT_EQ(GetFullPath(L"C:\\reports\\r.xml"), L"C:\\reports\\r.xml");
    EXPECT_EQ(GetFullPath(L"\\reports\\r.xml"), L"\\reports\\r.xml");
    EXPECT_EQ(GetFullPath(L"/reports/r.xml"), L"\\reports\\r.xml");

    std::wstring directory = os::GetCurrentDirectory();
    if (directory.back() != L'\\') directory += L'\\';
    EXPECT_EQ(GetFullPath(L"sub/r.xml"), directory + L"sub\\r.xml");
}

}  // namespace

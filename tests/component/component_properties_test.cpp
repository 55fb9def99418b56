// What the component answers the host: properties, install state, whether it
// may install, the discovery switch, and its defaults without a package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "test_component.h"
#include "support/test_log.h"

namespace {

// Casts each wide character to char, which is exact only for ASCII. Every text it is given here is
// ASCII, so log lines and traces compare cleanly.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Each text property returns 1, fills the host buffer with the whole text and its terminator, and
// logs exactly one line with the property's name and the quoted value.
TEST(ComponentProperty, TextsAreCopiedWholeAndLogged) {
    CTestComponent component;
    component.m_Name = L"Kestrel PMC";
    component.m_Description = L"Power controller";
    component.m_VersionCurrent = L"1.6";
    component.m_VersionNew = L"1.8";

    struct Case {
        uint32_t property;
        const wchar_t* text;
        const char* logLine;
    };
    const Case cases[] = {
        {MRXPROP_NAME, L"Kestrel PMC", "CComponent::GetProperty: MRXPROP_NAME = \"Kestrel PMC\"\n"},
        {MRXPROP_DESCRIPTION, L"Power controller",
         "CComponent::GetProperty: MRXPROP_DESCRIPTION = \"Power controller\"\n"},
        {MRXPROP_VERSIONCURRENT, L"1.6", "CComponent::GetProperty: MRXPROP_VERSIONCURRENT = \"1.6\"\n"},
        {MRXPROP_VERSIONNEW, L"1.8", "CComponent::GetProperty: MRXPROP_VERSIONNEW = \"1.8\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        CTestLog log;
        // The '#' fill means only what the call writes, terminator included, can make the
        // comparison match.
        std::vector<wchar_t> buffer(MRX_TEXT_CHARS, L'#');
        // The size is given as 0 and the extra pointer as null; the buffer is still taken to hold
        // MRX_TEXT_CHARS characters, as the next test shows.
        EXPECT_EQ(1u, component.GetProperty(c.property, buffer.data(), 0, nullptr));
        EXPECT_STREQ(c.text, buffer.data());
        EXPECT_EQ(c.logLine, log.Text());
    }
}

TEST(ComponentProperty, LongTextIsCutToTheHostBuffer) {
    CTestComponent component;
    // The temporary string dies at the end of this statement, so m_Name must take its own copy of
    // the text for the test to hold.
    component.m_Name = std::wstring(MRX_TEXT_CHARS + 200, L'n').c_str();

    // One guard character beyond the host's buffer must stay untouched.
    std::vector<wchar_t> buffer(MRX_TEXT_CHARS + 1, L'#');
    EXPECT_EQ(1u, component.GetProperty(MRXPROP_NAME, buffer.data(), 0, nullptr));
    // With room for MRX_TEXT_CHARS characters, MRX_TEXT_CHARS - 1 go to text and the last one to
    // the terminator. For example, room for 4 would give three 'n' and a null.
    EXPECT_EQ(std::wstring(MRX_TEXT_CHARS - 1, L'n'), buffer.data());
    EXPECT_EQ(L'#', buffer[MRX_TEXT_CHARS]);
}

TEST(ComponentProperty, FlagsAreStoredUnchanged) {
    CTestComponent component;
    component.m_SupportSilentInstall = 1;
    component.m_SupportSilentUpdate = 0;
    component.m_SupportDowngrade = 5;

    struct Case {
        uint32_t property;
        uint32_t stored;
        const char* logLine;
    };
    // The log prints TRUE for any non-zero flag, but the host receives the stored number itself,
    // so 5 arrives as 5, not as 1.
    const Case cases[] = {
        {MRXPROP_SUPPORTSILENTINSTALL, 1, "CComponent::GetProperty: MRXPROP_SUPPORTSILENTINSTALL = TRUE\n"},
        {MRXPROP_SUPPORTSILENTUPDATE, 0, "CComponent::GetProperty: MRXPROP_SUPPORTSILENTUPDATE = FALSE\n"},
        {MRXPROP_SUPPORTDOWNGRADE, 5, "CComponent::GetProperty: MRXPROP_SUPPORTDOWNGRADE = TRUE\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        CTestLog log;
        // This sentinel shows that the call wrote all four bytes of the value.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(1u, component.GetProperty(c.property, &value, 0, nullptr));
        EXPECT_EQ(c.stored, value);
        EXPECT_EQ(c.logLine, log.Text());
    }
}

// A fresh component reports 1 for all three support flags.
TEST(ComponentProperty, DefaultsSupportEverything) {
    CTestComponent component;
    for (uint32_t property : {MRXPROP_SUPPORTSILENTINSTALL, MRXPROP_SUPPORTSILENTUPDATE, MRXPROP_SUPPORTDOWNGRADE}) {
        uint32_t value = 0;
        EXPECT_EQ(1u, component.GetProperty(property, &value, 0, nullptr));
        EXPECT_EQ(1u, value) << property;
    }
}

// Both the ignored property and unknown numbers return 0 and write nothing. The same buffer is
// passed as both pointers, so a stray write through either one shows up.
TEST(ComponentProperty, IgnoredAndUnknownLeaveTheBuffer) {
    CTestComponent component;
    struct Case {
        uint32_t property;
        const char* logLine;
    };
    const Case cases[] = {
        {MRXPROP_SETLOGSTRUCT, "CComponent::GetProperty: MRXPROP_SETLOGSTRUCT (ignored)\n"},
        {42, "CComponent::GetProperty: Unknown property 42\n"},
        {0, "CComponent::GetProperty: Unknown property 0\n"},
        {0xFFFFFFFF, "CComponent::GetProperty: Unknown property 4294967295\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        CTestLog log;
        unsigned char buffer[64];
        std::memset(buffer, 0xA5, sizeof(buffer));
        // The size 7 is arbitrary; nothing may be written whatever it says.
        EXPECT_EQ(0u, component.GetProperty(c.property, buffer, 7, buffer));
        for (unsigned char byte : buffer) {
            ASSERT_EQ(0xA5, byte);
        }
        EXPECT_EQ(c.logLine, log.Text());
    }
}

// States 1 to 6 are reported as they are. A message is shown only for 6, when one is set, and for
// 7, where an empty one becomes a text about damage. States 0, 8 and 9 are all logged as unknown
// and reported as 8 with the internal-error text, dropping any stored message.
TEST(ComponentInstallState, EveryStateAsTheHostSeesIt) {
    struct Case {
        uint32_t state;
        const wchar_t* installMessage;
        uint32_t reported;
        const wchar_t* message;
        const char* stateLine;
    };
    const Case cases[] = {
        {0, L"", 8, L"Internal component error!", "MRXSTATE_UNKNOWN"},
        {1, L"not shown", 1, L"", "MRXSTATE_INSTALLEDSAME"},
        {2, L"not shown", 2, L"", "MRXSTATE_INSTALLEDOLDER"},
        {3, L"not shown", 3, L"", "MRXSTATE_INSTALLEDNEWER"},
        {4, L"not shown", 4, L"", "MRXSTATE_INSTALLEDNOTNEEDED"},
        {5, L"not shown", 5, L"", "MRXSTATE_NOTINSTALLEDNEEDED"},
        {6, L"", 6, L"", "MRXSTATE_NOTINSTALLEDNOTNEEDED"},
        {6, L"Not for this server.", 6, L"Not for this server.", "MRXSTATE_NOTINSTALLEDNOTNEEDED"},
        {7, L"", 7, L"The component is incomplete or damaged.", "MRXSTATE_INSTALLNOTALLOWED"},
        {7, L"Out of memory.", 7, L"Out of memory.", "MRXSTATE_INSTALLNOTALLOWED"},
        {8, L"hidden", 8, L"Internal component error!", "MRXSTATE_UNKNOWN"},
        {9, L"", 8, L"Internal component error!", "MRXSTATE_UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        CTestComponent component;
        component.m_InstallState = c.state;
        component.m_InstallMessage = c.installMessage;

        CTestLog log;
        MrxInstallState record;
        record.state = 0xDEADBEEF;
        // With the state and every message character prefilled, nothing the call leaves unwritten
        // can pass.
        std::fill(std::begin(record.message), std::end(record.message), L'#');
        EXPECT_EQ(1u, component.GetProperty(MRXPROP_INSTALLSTATE, &record, 0, nullptr));
        EXPECT_EQ(c.reported, record.state);
        EXPECT_STREQ(c.message, record.message);
        // Exactly three lines, in order: the state's name from GetInstallState, then the number
        // and the message that GetProperty handed out.
        EXPECT_EQ("CComponent::GetInstallState: " + std::string(c.stateLine) + "\n" +
                      "CComponent::GetProperty: MRXPROP_INSTALLSTATE: State = " + std::to_string(c.reported) + "\n" +
                      "CComponent::GetProperty: MRXPROP_INSTALLSTATE: Message = \"" + Narrow(c.message) + "\"\n",
                  log.Text());
        // Reporting does not change the state itself.
        EXPECT_EQ(c.state, component.m_InstallState);
    }
}

TEST(ComponentInstallState, LongMessageIsCutToTheRecord) {
    CTestComponent component;
    component.m_InstallState = MRXSTATE_INSTALLNOTALLOWED;
    component.m_InstallMessage = std::wstring(MRX_TEXT_CHARS * 2, L'm').c_str();

    // The guard sits after the record in one struct, so a write past the record's end would change
    // it.
    struct {
        MrxInstallState record;
        wchar_t guard;
    } host;
    host.guard = L'#';
    EXPECT_EQ(1u, component.GetInstallState(&host.record));
    EXPECT_EQ(std::wstring(MRX_TEXT_CHARS - 1, L'm'), host.record.message);
    EXPECT_EQ(L'#', host.guard);
}

TEST(ComponentCanInstall, OnlySameOlderNewerAndNeeded) {
    // Indexed by state: 1, 2, 3 and 5 may install; 0, 4 and 6 to 9 may not.
    const bool allowed[] = {false, true, true, true, false, true, false, false, false, false};
    for (uint32_t state = 0; state < 10; ++state) {
        CTestComponent component;
        component.m_InstallState = state;
        EXPECT_EQ(allowed[state], component.CanInstall()) << "state " << state;
    }
}

TEST(ComponentParseCmdLine, DiscoverySwitch) {
    struct Case {
        const wchar_t* commandLine;
        bool requested;
        const wchar_t* file;
    };
    // A switch counts only after the program's name and only as /d, /D, -d or -D with a blank on
    // each side. Every line ends in a blank so that a switch at the very end still matches. The
    // file is the next word, or a quoted run up to its closing quote or the line's end. When it is
    // missing or empty, VQ099999_disc.xml is used.
    const Case cases[] = {
        {L"host.exe ", false, L""},
        {L"host.exe /d ", true, L"VQ099999_disc.xml"},
        {L"host.exe /D \"my report.xml\" ", true, L"my report.xml"},
        {L"host.exe -d out.xml more words ", true, L"out.xml"},
        {L"host.exe -D    spaced.xml ", true, L"spaced.xml"},
        {L"host.exe /dx ", false, L""},
        {L"host.exe /d\"x.xml\" ", false, L""},
        {L"/d start.xml ", false, L""},
        {L"host.exe /d \"\" ", true, L"VQ099999_disc.xml"},
        {L"host.exe /d \"open ended ", true, L"open ended "},
        {L"host.exe /d \"C:\\My Reports\\r.xml\" next ", true, L"C:\\My Reports\\r.xml"},
        // " /d " is looked for before " -d ", wherever each stands.
        {L"host.exe -d first.xml /d second.xml ", true, L"second.xml"},
        {L"host.exe -d ", true, L"VQ099999_disc.xml"},
        // Only after the program's name: quoted, it ends at its closing
        // quote; unquoted, at the first blank, so what follows is arguments.
        {L"\"C:\\Tools -d old\\host.exe\" ", false, L""},
        {L"\"C:\\Tools /d old\\host.exe\" install ", false, L""},
        {L"\"C:\\Tools -d old\\host.exe\" -d ", true, L"VQ099999_disc.xml"},
        {L"\"C:\\Tools /D old\\host.exe\" /d \"r 1.xml\" ", true, L"r 1.xml"},
        {L"C:\\Tools\\host.exe /d r.xml ", true, L"r.xml"},
        {L"C:\\Tools -d old\\host.exe ", true, L"old\\host.exe"},
        {L"  \"host.exe\" /d ", true, L"VQ099999_disc.xml"},
        {L"\"C:\\Tools -d old ", false, L""},  // a name without its closing quote
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.commandLine));
        CTestComponent component;
        component.ParseCmdLine(c.commandLine);
        // The request flag is stored as 1 or 0, not as a bool.
        EXPECT_EQ(c.requested ? 1u : 0u, component.m_DiscoveryRequested);
        EXPECT_STREQ(c.file, component.m_DiscoveryXmlFile);
    }
}

TEST(ComponentParseCmdLine, LogsLineSwitchAndFile) {
    CTestComponent component;
    CTestLog log;
    component.ParseCmdLine(L"host.exe /d ");
    // Three lines: the command line as given, the switch found, and the file it settled on, here
    // the default.
    EXPECT_EQ(
        "Command line: host.exe /d \n"
        "CComponent::ParseCmdLine: Found /d switch\n"
        "CComponent::ParseCmdLine: DiscoveryXmlFile = VQ099999_disc.xml\n",
        log.Text());
}

// The test program's directory holds no package description.
TEST(ComponentInitialize, MissingPackageKeepsTheDefaults) {
    // The log is opened outside the block so it also catches the destructor's line when the
    // component goes out of scope.
    CTestLog log;
    {
        CTestComponent component;
        // Initialize reports failure and sets m_InitFailed, while every property keeps the value
        // the constructor gave it.
        EXPECT_FALSE(component.Initialize());
        EXPECT_EQ(1u, component.m_InitFailed);
        EXPECT_STREQ(L"(Name)", component.m_Name);
        EXPECT_STREQ(L"(Description)", component.m_Description);
        EXPECT_STREQ(L"Unknown", component.m_VersionCurrent);
        EXPECT_STREQ(L"Unknown", component.m_VersionNew);
        EXPECT_EQ(MRXSTATE_UNKNOWN, component.m_InstallState);
        EXPECT_EQ(0u, component.m_SupportDiscovery);
        EXPECT_TRUE(component.m_InstallMessage.IsEmpty());
    }
    const std::string text = log.Text();
    // Construction and Initialize log back to back, and the failure line must come after them.
    const size_t constructed = text.find("CComponent::CComponent()\nCComponent::Initialize()\n");
    const size_t failed = text.find("CComponent::Initialize: CComponentXML::Initialize failed\n");
    EXPECT_NE(std::string::npos, constructed) << text;
    EXPECT_LT(constructed, failed);
    EXPECT_NE(std::string::npos, failed);
    // rfind landing at size minus the line's length means the destructor's line is the very last
    // text in the log.
    EXPECT_EQ(text.size() - std::strlen("CComponent::~CComponent()\n"), text.rfind("CComponent::~CComponent()\n"));
}

TEST(ComponentSetErrorMessage, StoresAndLogsOnlyText) {
    CTestComponent component;
    CTestLog log;
    // A non-empty message is stored and logged. An empty one clears the stored message and adds no
    // log line.
    component.SetErrorMessage(L"Out of memory.");
    EXPECT_STREQ(L"Out of memory.", component.m_InstallMessage);
    component.SetErrorMessage(L"");
    EXPECT_TRUE(component.m_InstallMessage.IsEmpty());
    EXPECT_EQ("CComponent Error: Out of memory.\n", log.Text());
}

}  // namespace

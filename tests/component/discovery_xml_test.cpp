// The discovery report and what Install answers in discovery mode.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "os/clock.h"
#include "os/process.h"
#include "package/xml_reader.h"
#include "test_component.h"
#include "support/test_log.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, named with a random number so runs do not share
// reports. It also gets a component that supports and requests discovery with state 2, so the
// report's action is upgrade.
class DiscoveryXml : public ::testing::Test {
protected:
    void SetUp() override {
        // The virtual clock is installed for each test and removed again in TearDown.
        os::SetClock(&m_Clock);
        g_Output = OutputCalls();
        std::random_device random;
        m_Directory = fs::temp_directory_path() / ("kestrel-discovery-" + std::to_string(random()));
        fs::create_directories(m_Directory);
        m_Report = m_Directory / "VQ000001_disc.xml";

        m_Component.m_Name = L"PMC Firmware";
        m_Component.m_VersionNew = L"1.8";
        m_Component.m_VersionCurrent = L"1.6";
        m_Component.m_DeviceID = L"PWRMICRO";
        m_Component.m_ProductID = L"Power Management Controller";
        m_Component.m_Duration = 240;
        m_Component.m_InstallState = MRXSTATE_INSTALLEDOLDER;
        m_Component.m_SupportDiscovery = 1;
        m_Component.m_DiscoveryRequested = 1;
        // This comes from a temporary path, so the component's field must keep its own copy.
        m_Component.m_DiscoveryXmlFile = m_Report.wstring().c_str();
    }
    void TearDown() override {
        os::SetClock(nullptr);
        std::error_code ignored;
        fs::remove_all(m_Directory, ignored);
    }

    std::string ReadReport() const {
        // Binary mode keeps every CR byte, so ReportLines can check the line ends.
        std::ifstream stream(m_Report, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }

    // The report's lines without their CR LF; fails the test on a bare LF.
    std::vector<std::string> ReportLines() const {
        const std::string text = ReadReport();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            // end > start ensures there is a character before the LF that can be the CR. The
            // substr then drops that CR.
            EXPECT_TRUE(end > start && text[end - 1] == '\r') << "line " << lines.size() + 1;
            lines.push_back(text.substr(start, end - start - 1));
            start = end + 1;
        }
        // start reaches text.size() only when the text ends with a line end; any trailing bytes
        // fail here.
        EXPECT_EQ(text.size(), start) << "text after the last line end";
        return lines;
    }

    // Puts a file with known content at the report's name, so a test can tell whether a failed
    // write kept it.
    void WriteEarlierReport() const { std::ofstream(m_Report, std::ios::binary) << "earlier"; }

    // The names in the report's directory: the report alone, or nothing.
    std::vector<std::string> DirectoryEntries() const {
        // The listing shows any file left behind beside the report, such as a temporary one.
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_Directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    uint32_t RunInstall() { return m_Component.Install(0, RecordOutput, m_Message.data(), 0, nullptr); }

    os::CVirtualClock m_Clock;
    CTestComponent m_Component;
    fs::path m_Directory;
    fs::path m_Report;
    std::vector<wchar_t> m_Message = std::vector<wchar_t>(MRX_TEXT_CHARS, L'#');
};

// The report replaces the earlier file at its name. The test checks its exact bytes, a single log
// line naming the path, and that no other file is left in the directory.
TEST_F(DiscoveryXml, WritesTheWholeReport) {
    WriteEarlierReport();
    CTestLog log;
    EXPECT_TRUE(m_Component.WriteDiscoveryXml());
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
        "<zv_rom_discovery version=\"2.0.1.0\">\r\n"
        "  <type value=\"QLOGIC\"/>\r\n"
        "  <alt_name value=\"PMC Firmware\"/>\r\n"
        "  <version value=\"1.8\"/>\r\n"
        "  <takes_effect value=\"deferred\"/>\r\n"
        "  <devices>\r\n"
        "    <device>\r\n"
        "      <device_id value=\"PWRMICRO\"/>\r\n"
        "      <product_id value=\"Power Management Controller\"/>\r\n"
        "      <busnumber value=\"\"/>\r\n"
        "      <devicenumber value=\"\"/>\r\n"
        "      <funcnumber value=\"\"/>\r\n"
        "      <fw_item>\r\n"
        "        <!-- InstallState = 2 -->\r\n"
        "        <type value=\"PWRMICRO\"/>\r\n"
        "        <firmware_id value=\"\"/>\r\n"
        "        <version value=\"1.8\"/>\r\n"
        "        <active_version value=\"1.6\"/>\r\n"
        "        <action value=\"upgrade\"/>\r\n"
        "        <duration value=\"240\"/>\r\n"
        "        <message value=\"\"/>\r\n"
        "        <shared value=\"no\"/>\r\n"
        "      </fw_item>\r\n"
        "    </device>\r\n"
        "  </devices>\r\n"
        "</zv_rom_discovery>\r\n",
        ReadReport());
    EXPECT_EQ("CComponent::WriteDiscoveryXml(\"" + m_Report.string() + "\")\n", log.Text());
    EXPECT_EQ(std::vector<std::string>{"VQ000001_disc.xml"}, DirectoryEntries());
}

TEST_F(DiscoveryXml, ActionAndStateFollowTheInstallState) {
    struct Case {
        uint32_t state;
        const char* action;
    };
    // Only 1, 2 and 3 map to rewrite, upgrade and downgrade. Every other state, 5 included, gives
    // skip.
    const Case cases[] = {
        {0, "skip"}, {1, "rewrite"}, {2, "upgrade"}, {3, "downgrade"}, {4, "skip"},
        {5, "skip"}, {6, "skip"},    {7, "skip"},    {8, "skip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        m_Component.m_InstallState = c.state;
        ASSERT_TRUE(m_Component.WriteDiscoveryXml());
        const std::vector<std::string> lines = ReportLines();
        // The report always has 27 lines. lines[14] is the state comment and lines[19] the action,
        // counted from 0.
        ASSERT_EQ(27u, lines.size());
        EXPECT_EQ("        <!-- InstallState = " + std::to_string(c.state) + " -->", lines[14]);
        EXPECT_EQ("        <action value=\"" + std::string(c.action) + "\"/>", lines[19]);
    }
}

// Empty texts give empty attributes and a zero duration is written as "0". The fw_item type line
// repeats the device ID, so it empties as well.
TEST_F(DiscoveryXml, EmptyValuesLeaveEmptyAttributes) {
    m_Component.m_VersionCurrent = L"";
    m_Component.m_DeviceID = L"";
    m_Component.m_Duration = 0;
    ASSERT_TRUE(m_Component.WriteDiscoveryXml());
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(27u, lines.size());
    EXPECT_EQ("      <device_id value=\"\"/>", lines[8]);
    EXPECT_EQ("        <type value=\"\"/>", lines[15]);
    EXPECT_EQ("        <active_version value=\"\"/>", lines[18]);
    EXPECT_EQ("        <duration value=\"0\"/>", lines[20]);
}

// The value of the "value" attribute at the end of a path of elements.
std::wstring ValueAt(CXMLNode* node, std::initializer_list<const wchar_t*> path) {
    // Takes the first child of each name in turn. A missing element or attribute yields
    // "<missing>", which no case expects, so the comparison fails visibly.
    for (const wchar_t* name : path) {
        node = node != nullptr ? node->FindChild(name) : nullptr;
    }
    const wchar_t* value = node != nullptr ? node->GetAttribute(L"value") : nullptr;
    return value != nullptr ? value : L"<missing>";
}

std::string Utf8Trace(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c))
                                     : "\\u" + std::to_string(static_cast<unsigned long>(c));
    }
    return out;
}

// A parser reads back every value as the component held it, whatever the
// process locale: values are escaped and written as UTF-8, as the first line
// declares, and stay on their line.
TEST_F(DiscoveryXml, ParserReadsBackEveryValue) {
    struct Case {
        const wchar_t* value;
        const wchar_t* parsed;
    };
    // These cover the five characters that need escaping, existing entity text that must be
    // escaped again, characters beyond ASCII, and tab, LF and CR. A parser normalises a literal
    // tab, LF or CR in an attribute to a blank, so only references bring them back.
    const Case cases[] = {
        {L"PMC \"Gen2\" & <Beta>", L"PMC \"Gen2\" & <Beta>"},
        {L"&<>\"'", L"&<>\"'"},
        {L"&amp; &#38;", L"&amp; &#38;"},
        {L"Contr\u00f4leur \u00e9 \u65e5 \U0001F600", L"Contr\u00f4leur \u00e9 \u65e5 \U0001F600"},
        {L"tab\tline\nreturn\r", L"tab\tline\nreturn\r"},
        // No XML document can carry a bell, not even as a reference.
        {L"bell\x07!", L"bell\xFFFD!"},
        // Written as it is, not taken for a placeholder.
        {L"%Action% %DeviceID% %Duration", L"%Action% %DeviceID% %Duration"},
    };
    // setlocale returns storage that its next call may overwrite, so the name is copied before the
    // locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // "C" is the minimal locale and "" takes the locale from the environment; both must give the
    // same bytes.
    for (const char* locale : {"C", ""}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("locale \"") + locale + "\", value " + Utf8Trace(c.value));
            std::setlocale(LC_ALL, locale);
            m_Component.m_Name = c.value;
            m_Component.m_VersionNew = c.value;
            m_Component.m_VersionCurrent = c.value;
            m_Component.m_DeviceID = c.value;
            m_Component.m_ProductID = c.value;
            ASSERT_TRUE(m_Component.WriteDiscoveryXml());
            // Still 27 lines, so no value broke its line.
            EXPECT_EQ(27u, ReportLines().size());

            CMrxXMLReader reader;
            ASSERT_EQ(XMLREADER_OK, reader.ParseFile(m_Report.wstring().c_str()));
            CXMLNode* report = reader.FindElement(nullptr, L"zv_rom_discovery", nullptr, nullptr);
            ASSERT_NE(nullptr, report);
            EXPECT_EQ(c.parsed, ValueAt(report, {L"alt_name"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"version"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"devices", L"device", L"device_id"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"devices", L"device", L"product_id"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"devices", L"device", L"fw_item", L"type"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"devices", L"device", L"fw_item", L"version"}));
            EXPECT_EQ(c.parsed, ValueAt(report, {L"devices", L"device", L"fw_item", L"active_version"}));
            // The state is unchanged, so the action is still upgrade whatever the texts hold.
            EXPECT_EQ(L"upgrade", ValueAt(report, {L"devices", L"device", L"fw_item", L"action"}));
        }
    }
    std::setlocale(LC_ALL, saved.c_str());
}

// A line holds at most 255 bytes as written (UTF-8, escapes included). A
// longer one fails the report whole: nothing is cut, no partial file is
// left, an earlier report stays.
TEST_F(DiscoveryXml, ValueTooLongForItsLineFailsTheReport) {
    // The empty alt_name line takes 22 bytes, so room is 233. The cases: 233 'n' give exactly 255
    // bytes; 234 give 256. 232 'n' plus é, which is two bytes in UTF-8, also give 256. 229 'n'
    // plus & escaped to five bytes give 256; 228 'n' plus & give 255. CR LF is not counted.
    const size_t room = 255 - std::strlen("  <alt_name value=\"\"/>");
    struct Case {
        std::wstring name;
        bool written;
    };
    const Case cases[] = {
        {std::wstring(room, L'n'), true},
        {std::wstring(room + 1, L'n'), false},
        {std::wstring(room - 1, L'n') + L"\u00e9", false},
        {std::wstring(room - 4, L'n') + L"&", false},
        {std::wstring(room - 5, L'n') + L"&", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        WriteEarlierReport();
        m_Component.m_Name = c.name.c_str();
        CTestLog log;
        EXPECT_EQ(c.written, m_Component.WriteDiscoveryXml());
        EXPECT_EQ(std::vector<std::string>{"VQ000001_disc.xml"}, DirectoryEntries());
        if (c.written) {
            const std::vector<std::string> lines = ReportLines();
            ASSERT_EQ(27u, lines.size());
            EXPECT_EQ(255u, lines[3].size());
        } else {
            EXPECT_EQ("earlier", ReadReport());
            EXPECT_TRUE(log.Contains("CComponent::WriteDiscoveryXml: Line 4 would be 256 bytes long, more than 255\n"))
                << log.Text();
        }
    }
}

TEST_F(DiscoveryXml, TooLongValueFailsDiscovery) {
    m_Component.m_VersionCurrent = std::wstring(300, L'c').c_str();
    CTestLog log;
    m_Component.RunDiscovery();
    EXPECT_EQ(1u, m_Component.m_DiscoveryFailed);
    EXPECT_TRUE(log.Contains("CComponent::WriteDiscoveryXml: Line 19 would be 334 bytes long, more than 255\n"))
        << log.Text();
    // No earlier report existed here, and the failure leaves no file at all behind.
    EXPECT_TRUE(DirectoryEntries().empty());

    // In discovery mode, Install answers with the recorded failure and shows its message through
    // the output function.
    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"Discovery failed!", m_Message.data());
    EXPECT_EQ(L"Discovery failed!", g_Output.text);
}

TEST_F(DiscoveryXml, InstallReportsCompletedDiscovery) {
    m_Component.RunDiscovery();
    EXPECT_EQ(0u, m_Component.m_DiscoveryFailed);
    EXPECT_TRUE(fs::exists(m_Report));

    CTestLog log;
    // A completed discovery makes Install answer at once, with neither the worker nor the
    // post-install step called.
    EXPECT_EQ(MRXINSTALL_DISCOVERED, RunInstall());
    EXPECT_STREQ(L"Discovery complete.", m_Message.data());
    EXPECT_EQ(1, g_Output.count);
    EXPECT_EQ(L"%s\n", g_Output.format);
    EXPECT_EQ(L"Discovery complete.", g_Output.text);
    EXPECT_EQ(0, m_Component.workerCalls);
    EXPECT_EQ(0, m_Component.postInstallCalls);
    EXPECT_EQ("CComponent::Install: Discovery complete\n", log.Text());
}

TEST_F(DiscoveryXml, ReportInMissingDirectoryFailsDiscovery) {
    // The parent directory does not exist, so the file cannot even be created.
    m_Component.m_DiscoveryXmlFile = (m_Directory / "missing" / "report.xml").wstring().c_str();
    CTestLog log;
    m_Component.RunDiscovery();
    EXPECT_EQ(1u, m_Component.m_DiscoveryFailed);
    EXPECT_TRUE(log.Contains("CComponent::WriteDiscoveryXml: Can't create file\n"));

    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"Discovery failed!", m_Message.data());
    EXPECT_EQ(1, g_Output.count);
    EXPECT_EQ(L"Discovery failed!", g_Output.text);
    EXPECT_TRUE(log.Contains("CComponent::Install: Discovery failed!\n"));
}

TEST_F(DiscoveryXml, FailedCollectionWritesNothing) {
    // With collectResult false, RunDiscovery marks the failure and no report appears.
    m_Component.collectResult = false;
    m_Component.RunDiscovery();
    EXPECT_EQ(1u, m_Component.m_DiscoveryFailed);
    EXPECT_FALSE(fs::exists(m_Report));
    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"Discovery failed!", m_Message.data());
}

// Without support, RunDiscovery neither writes nor marks a failure. Install marks it and answers
// with its own message.
TEST_F(DiscoveryXml, WithoutSupportNothingIsWritten) {
    m_Component.m_SupportDiscovery = 0;
    m_Component.RunDiscovery();
    EXPECT_FALSE(fs::exists(m_Report));
    EXPECT_EQ(0u, m_Component.m_DiscoveryFailed);

    CTestLog log;
    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"This component does not support discovery!", m_Message.data());
    EXPECT_EQ(1u, m_Component.m_DiscoveryFailed);
    EXPECT_EQ(1, g_Output.count);
    EXPECT_EQ(L"This component does not support discovery!", g_Output.text);
    EXPECT_EQ("CComponent::Install: Discovery requested, but component doesn't support it!\n", log.Text());
}

// Without a request, nothing is written and no failure is marked.
TEST_F(DiscoveryXml, NotRequestedWritesNothing) {
    m_Component.m_DiscoveryRequested = 0;
    m_Component.RunDiscovery();
    EXPECT_FALSE(fs::exists(m_Report));
    EXPECT_EQ(0u, m_Component.m_DiscoveryFailed);
}

// A report whose name a directory holds cannot take it: the complete
// report written beside it goes again.
TEST_F(DiscoveryXml, ReportThatCannotTakeItsNameLeavesNothing) {
    fs::create_directory(m_Report);
    CTestLog log;
    EXPECT_FALSE(m_Component.WriteDiscoveryXml());
    EXPECT_TRUE(log.Contains("CComponent::WriteDiscoveryXml: Can't replace file\n")) << log.Text();
    EXPECT_TRUE(fs::is_directory(m_Report));
    // Only the directory remains; no temporary file is left beside it.
    EXPECT_EQ(std::vector<std::string>{"VQ000001_disc.xml"}, DirectoryEntries());
}

TEST_F(DiscoveryXml, FailedWriteKeepsTheEarlierReport) {
    // The report is written beside its own name first; there, a device that
    // takes every open but no data.
    std::error_code error;
    // The skip is needed because the test relies on /dev/full, which takes an open but fails every
    // write with no space left.
    if (os::IsWindows() || !fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    // The link takes the name the report is first written under, its own name with .tmp added, so
    // writing the report goes to /dev/full.
    fs::create_symlink("/dev/full", m_Directory / "VQ000001_disc.xml.tmp", error);
    ASSERT_FALSE(error) << error.message();
    WriteEarlierReport();
    CTestLog log;
    EXPECT_FALSE(m_Component.WriteDiscoveryXml());
    EXPECT_TRUE(log.Contains("CComponent::WriteDiscoveryXml: Can't write file\n")) << log.Text();
    EXPECT_EQ("earlier", ReadReport());
    // The earlier report is intact, and the link at the temporary name is gone too.
    EXPECT_EQ(std::vector<std::string>{"VQ000001_disc.xml"}, DirectoryEntries());
}

}  // namespace

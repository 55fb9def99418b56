// The discovery report and what Install answers in discovery mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "component/host_abi.h"
#include "os/clock.h"
#include "test_component.h"
#include "support/test_log.h"

namespace {

namespace fs = std::filesystem;

class DiscoveryXml : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        m_Component.m_DiscoveryXmlFile = m_Report.wstring().c_str();
    }
    void TearDown() override
    {
        os::SetClock(nullptr);
        std::error_code ignored;
        fs::remove_all(m_Directory, ignored);
    }

    std::string ReadReport() const
    {
        std::ifstream stream(m_Report, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    }

    // The report's lines without their CR LF; fails the test on a bare LF.
    std::vector<std::string> ReportLines() const
    {
        const std::string text = ReadReport();
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            EXPECT_TRUE(end > start && text[end - 1] == '\r') << "line " << lines.size() + 1;
            lines.push_back(text.substr(start, end - start - 1));
            start = end + 1;
        }
        EXPECT_EQ(text.size(), start) << "text after the last line end";
        return lines;
    }

    uint32_t RunInstall()
    {
        return m_Component.Install(0, RecordOutput, m_Message.data(), 0, nullptr);
    }

    os::CVirtualClock m_Clock;
    CTestComponent m_Component;
    fs::path m_Directory;
    fs::path m_Report;
    std::vector<wchar_t> m_Message = std::vector<wchar_t>(MRX_TEXT_CHARS, L'#');
};

TEST_F(DiscoveryXml, WritesTheWholeReport)
{
    CTestLog log;
    EXPECT_TRUE(m_Component.WriteDiscoveryXml());
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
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
}

TEST_F(DiscoveryXml, ActionAndStateFollowTheInstallState)
{
    struct Case {
        uint32_t state;
        const char* action;
    };
    const Case cases[] = {
        {0, "skip"}, {1, "rewrite"}, {2, "upgrade"}, {3, "downgrade"}, {4, "skip"},
        {5, "skip"}, {6, "skip"},    {7, "skip"},    {8, "skip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        m_Component.m_InstallState = c.state;
        ASSERT_TRUE(m_Component.WriteDiscoveryXml());
        const std::vector<std::string> lines = ReportLines();
        ASSERT_EQ(27u, lines.size());
        EXPECT_EQ("        <!-- InstallState = " + std::to_string(c.state) + " -->", lines[14]);
        EXPECT_EQ("        <action value=\"" + std::string(c.action) + "\"/>", lines[19]);
    }
}

TEST_F(DiscoveryXml, EmptyValuesLeaveEmptyAttributes)
{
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

TEST_F(DiscoveryXml, InsertedValuesOnlyMeetLaterPlaceholders)
{
    // A value is not searched again for its own placeholder, but later ones
    // are replaced inside it.
    m_Component.m_Name = L"%Description% for %CurrentVersion%";
    m_Component.m_VersionNew = L"%NewVersion%%NewVersion%";
    m_Component.m_ProductID = L"%DeviceID%";
    m_Component.m_DeviceID = L"%Action%";
    ASSERT_TRUE(m_Component.WriteDiscoveryXml());
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(27u, lines.size());
    EXPECT_EQ("  <alt_name value=\"%Description% for 1.6\"/>", lines[3]);
    EXPECT_EQ("  <version value=\"%NewVersion%%NewVersion%\"/>", lines[4]);
    EXPECT_EQ("      <device_id value=\"upgrade\"/>", lines[8]);
    EXPECT_EQ("      <product_id value=\"%DeviceID%\"/>", lines[9]);
}

TEST_F(DiscoveryXml, OverlongLineIsCutToItsBuffer)
{
    m_Component.m_Name = std::wstring(300, L'n').c_str();
    m_Component.m_VersionCurrent = (std::wstring(220, L'c') + L"%Duration%").c_str();
    ASSERT_TRUE(m_Component.WriteDiscoveryXml());
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(27u, lines.size());
    EXPECT_EQ("  <alt_name value=\"" + std::string(255 - 19, 'n'), lines[3]);
    // The cut fell inside the inserted value's placeholder: nothing of it is
    // replaced into the lost tail.
    EXPECT_EQ("        <active_version value=\"" + std::string(220, 'c') + "%Dur", lines[18]);
    EXPECT_EQ("        <duration value=\"240\"/>", lines[20]);
}

TEST_F(DiscoveryXml, InstallReportsCompletedDiscovery)
{
    m_Component.RunDiscovery();
    EXPECT_EQ(0u, m_Component.m_DiscoveryFailed);
    EXPECT_TRUE(fs::exists(m_Report));

    CTestLog log;
    EXPECT_EQ(MRXINSTALL_DISCOVERED, RunInstall());
    EXPECT_STREQ(L"Discovery complete.", m_Message.data());
    EXPECT_EQ(1, g_Output.count);
    EXPECT_EQ(L"%s\n", g_Output.format);
    EXPECT_EQ(L"Discovery complete.", g_Output.text);
    EXPECT_EQ(0, m_Component.workerCalls);
    EXPECT_EQ(0, m_Component.postInstallCalls);
    EXPECT_EQ("CComponent::Install: Discovery complete\n", log.Text());
}

TEST_F(DiscoveryXml, ReportInMissingDirectoryFailsDiscovery)
{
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

TEST_F(DiscoveryXml, FailedCollectionWritesNothing)
{
    m_Component.collectResult = false;
    m_Component.RunDiscovery();
    EXPECT_EQ(1u, m_Component.m_DiscoveryFailed);
    EXPECT_FALSE(fs::exists(m_Report));
    EXPECT_EQ(MRXINSTALL_FAILED, RunInstall());
    EXPECT_STREQ(L"Discovery failed!", m_Message.data());
}

TEST_F(DiscoveryXml, WithoutSupportNothingIsWritten)
{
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
    EXPECT_EQ("CComponent::Install: Discovery requested, but component doesn't support it!\n",
              log.Text());
}

TEST_F(DiscoveryXml, NotRequestedWritesNothing)
{
    m_Component.m_DiscoveryRequested = 0;
    m_Component.RunDiscovery();
    EXPECT_FALSE(fs::exists(m_Report));
    EXPECT_EQ(0u, m_Component.m_DiscoveryFailed);
}

TEST_F(DiscoveryXml, FailedCloseFailsTheReport)
{
    // A device that takes every open but no data.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    m_Component.m_DiscoveryXmlFile = L"/dev/full";
    EXPECT_FALSE(m_Component.WriteDiscoveryXml());
}

}  // namespace

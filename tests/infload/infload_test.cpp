#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "infload/infload.h"
#include "infload/infload_steps.h"
#include "os/process.h"
#include "sim/wire/in_process_server.h"
#include "sim/config/profile.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const wchar_t* kHardwareId = L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B";
const std::string kProcessor = sim::kDefaultProcessorInstanceId;
// A second device of the same kind on the same bus.
const std::string kSecondProcessor = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E8";
const std::string kOtherDevice = "PCI\\VEN_8086&DEV_1D10&SUBSYS_330D1F5C&REV_05\\3&21436425&0&E0";

constexpr const char* kInf =
    "; Channel interface driver\r\n"
    "[Version]\r\n"
    "Signature=\"$WINDOWS NT$\"\r\n"
    "Class=System\r\n"
    "\r\n"
    "[MrxCiDrv.NT.Services]\r\n"
    "AddService = MrxCiDrv, 2, MrxCiDrv_Service\r\n";
constexpr const char* kDriverImage = "the packaged channel driver\n";

uint32_t Infload(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> texts(arguments);
    std::vector<wchar_t*> argv;
    for (std::wstring& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    return static_cast<uint32_t>(InfloadMain(static_cast<int>(texts.size()), argv.data()));
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

json InstalledProfile(const json& faults = json::object()) {
    return {{"channelDriver", {{"installed", true}}}, {"faults", faults}};
}

// Two devices carrying the hardware id behind an unrelated one, all with the
// driver installed.
json TwoProcessorsProfile(const json& faults = json::object()) {
    json profile = InstalledProfile(faults);
    profile["devices"] = json::array({
        {{"instanceId", kOtherDevice}},
        {{"instanceId", kProcessor}, {"managementProcessor", true}},
        {{"instanceId", kSecondProcessor}, {"managementProcessor", true}},
    });
    return profile;
}

// The machine's Windows directory is the server's; the test's environment
// must not point elsewhere.
class InfloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_HadWindir = os::GetEnvironmentVariable("KESTREL_WINDIR", &m_SavedWindir);
        os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr);
    }
    void TearDown() override {
        if (m_HadWindir) os::SetEnvironmentVariable("KESTREL_WINDIR", m_SavedWindir.c_str());
    }

    static fs::path Windows(const sim::CInProcessServer& server, const std::string& relative) {
        return fs::path(server.StateDirectory()) / "windows" / relative;
    }
    static bool Exists(const sim::CInProcessServer& server, const std::string& relative) {
        return fs::exists(Windows(server, relative));
    }
    static std::string Read(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string m_SavedWindir;
    bool m_HadWindir = false;
};

TEST_F(InfloadTest, WrongArgumentCountTouchesNothing) {
    sim::CInProcessServer server(InstalledProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::wstring id = kHardwareId;
    EXPECT_EQ(Infload({L"infload"}), kInfloadBadArguments);
    EXPECT_EQ(Infload({L"infload", L"/U"}), kInfloadBadArguments);
    EXPECT_EQ(Infload({L"infload", L"/U", id, L"extra"}), kInfloadBadArguments);
    EXPECT_EQ(Infload({L"infload", L"MrxCiDrv.inf", id, L"/U", id}), kInfloadBadArguments);

    sim::CMachine& machine = server.Machine();
    EXPECT_TRUE(machine.DevicePresent(kProcessor));
    EXPECT_EQ(machine.DeviceService(kProcessor), "MrxCiDrv");
    EXPECT_EQ(machine.ServiceState("MrxCiDrv"), sim::kServiceStateRunning);
    EXPECT_TRUE(Exists(server, "inf/oem0.inf"));
    EXPECT_TRUE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
}

// The tool is started in the directory of the INF and names it relatively;
// the driver file beside the INF is found only through the absolute path.
TEST_F(InfloadTest, InstallsFromARelativeInfPath) {
    sim::CInProcessServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    CScratchDir package;
    package.Write("MrxCiDrv.inf", kInf);
    package.Write("MrxCiDrv.sys", kDriverImage);
    std::wstring saved = os::GetCurrentDirectory();
    ASSERT_TRUE(os::SetCurrentDirectory(package.WindowsPath("").c_str()));
    uint32_t result = Infload({L"infload", L"MrxCiDrv.inf", kHardwareId});
    os::SetCurrentDirectory(saved.c_str());

    EXPECT_EQ(result, kInfloadSuccess);
    sim::CMachine& machine = server.Machine();
    EXPECT_EQ(machine.DeviceService(kProcessor), "MrxCiDrv");
    EXPECT_TRUE(machine.DriverLoaded());
    EXPECT_EQ(Read(Windows(server, "inf/" + machine.DeviceInfPath(kProcessor))), kInf);
    EXPECT_EQ(Read(Windows(server, "system32/drivers/MrxCiDrv.sys")), kDriverImage);
}

TEST_F(InfloadTest, InstallationFailuresAreTheExitCode) {
    CScratchDir package;
    package.Write("MrxCiDrv.inf", kInf);
    std::wstring inf = package.WindowsPath("MrxCiDrv.inf");
    std::wstring tooLong = package.WindowsPath(std::string(260, 'x') + ".inf");
    struct Case {
        const char* what;
        json faults;
        std::wstring inf;
        std::wstring hardwareId;
        uint32_t expected;
        bool installed;
    } cases[] = {
        {"installed, restart needed", {{"updateDriverNeedsReboot", true}}, inf, kHardwareId, kInfloadRestartRequired,
         true},
        {"installation fails", {{"updateDriverError", 5}}, inf, kHardwareId, 5, false},
        {"no INF", json::object(), package.WindowsPath("Missing.inf"), kHardwareId, 2, false},
        {"no such device", json::object(), inf, L"PCI\\VEN_0000&DEV_0000", kInfloadNoSuchDevice, false},
        {"path too long", json::object(), tooLong, kHardwareId, 161, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CInProcessServer server(json{{"faults", c.faults}});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        EXPECT_EQ(Infload({L"infload", c.inf, c.hardwareId}), c.expected);
        EXPECT_EQ(server.Machine().DeviceService(kProcessor), c.installed ? "MrxCiDrv" : "");
    }
}

TEST_F(InfloadTest, RemovesDeviceServiceInfAndDriverFile) {
    for (const wchar_t* option : {L"/U", L"/u"}) {
        SCOPED_TRACE(testing::Message() << "option " << option);
        sim::CInProcessServer server(InstalledProfile());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        sim::CMachine& machine = server.Machine();
        ASSERT_EQ(machine.DeviceInfPath(kProcessor), "oem0.inf");

        EXPECT_EQ(Infload({L"infload", option, kHardwareId}), kInfloadSuccess);
        EXPECT_EQ(machine.ServiceState("MrxCiDrv"), 0u);
        EXPECT_FALSE(Exists(server, "inf/oem0.inf"));
        EXPECT_FALSE(Exists(server, "inf/oem0.PNF"));
        EXPECT_FALSE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
        // The parent found the device again, now without a driver.
        EXPECT_TRUE(machine.DevicePresent(kProcessor));
        EXPECT_EQ(machine.DeviceService(kProcessor), "");
        EXPECT_TRUE(machine.DevicePresent(kOtherDevice));
    }
}

// The hardware id must cover the instance id up to "&", "\" or its end,
// letter case included.
TEST_F(InfloadTest, RemovalMatchesWholeIdPartsOnly) {
    struct Case {
        std::wstring hardwareId;
        uint32_t expected;
    } cases[] = {
        {kHardwareId, kInfloadSuccess},
        {L"PCI\\VEN_1F5B&DEV_2D3E", kInfloadSuccess},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02", kInfloadSuccess},
        {Wide(kProcessor), kInfloadSuccess},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_0131", kInfloadNoSuchDevice},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5", kInfloadNoSuchDevice},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_0", kInfloadNoSuchDevice},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311f5b", kInfloadNoSuchDevice},
        {L"pci\\ven_1f5b&dev_2d3e&subsys_01311f5b", kInfloadNoSuchDevice},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&", kInfloadNoSuchDevice},
        {Wide(kProcessor) + L"0", kInfloadNoSuchDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.hardwareId);
        sim::CInProcessServer server(InstalledProfile());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        EXPECT_EQ(Infload({L"infload", L"/U", c.hardwareId}), c.expected);
        bool removed = c.expected == kInfloadSuccess;
        EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), removed ? 0u : sim::kServiceStateRunning);
        EXPECT_EQ(Exists(server, "inf/oem0.inf"), !removed);
    }
}

// Only the first matching device goes. Its service still runs for the
// second one, so the service, the INF and the driver file all stay, and
// nothing is re-enumerated.
TEST_F(InfloadTest, RemovesOnlyTheFirstMatchAndKeepsARunningService) {
    sim::CInProcessServer server(TwoProcessorsProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", kHardwareId}), kInfloadSuccess);

    sim::CMachine& machine = server.Machine();
    EXPECT_FALSE(machine.DevicePresent(kProcessor));
    EXPECT_TRUE(machine.DevicePresent(kSecondProcessor));
    EXPECT_EQ(machine.DeviceService(kSecondProcessor), "MrxCiDrv");
    EXPECT_EQ(machine.ServiceState("MrxCiDrv"), sim::kServiceStateRunning);
    EXPECT_TRUE(Exists(server, "inf/oem0.inf"));
    EXPECT_TRUE(Exists(server, "inf/oem0.PNF"));
    EXPECT_TRUE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
}

TEST_F(InfloadTest, SkipsADeviceWhoseInstanceIdCannotBeRead) {
    sim::CInProcessServer server(TwoProcessorsProfile({{"instanceIdUnreadable", json::array({kProcessor})}}));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", kHardwareId}), kInfloadSuccess);
    EXPECT_TRUE(server.Machine().DevicePresent(kProcessor));
    EXPECT_FALSE(server.Machine().DevicePresent(kSecondProcessor));
}

TEST_F(InfloadTest, RemovalOutcomes) {
    struct Case {
        const char* what;
        json profile;
        uint32_t expected;
        bool cleanedUp;
    } cases[] = {
        // The restart is reported only after the whole cleanup.
        {"restart needed", InstalledProfile({{"removeNeedsRestart", true}}), kInfloadRestartRequired, true},
        {"INF removed by hand", InstalledProfile({{"uninstallOemInfMissing", true}}), kInfloadSuccess, true},
        {"restart needed, INF removed by hand",
         InstalledProfile({{"removeNeedsRestart", true}, {"uninstallOemInfMissing", true}}), kInfloadRestartRequired,
         true},
        // A device without a driver has no service name to read.
        {"no driver", json::object(), 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CInProcessServer server(c.profile);
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        bool installed = server.Machine().DriverInstalled();
        EXPECT_EQ(Infload({L"infload", L"/U", kHardwareId}), c.expected);
        if (!c.cleanedUp) continue;
        ASSERT_TRUE(installed);
        EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), 0u);
        EXPECT_FALSE(Exists(server, "inf/oem0.inf"));
        EXPECT_FALSE(Exists(server, "inf/oem0.PNF"));
        EXPECT_FALSE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
        EXPECT_TRUE(server.Machine().DevicePresent(kProcessor));
    }
}

TEST_F(InfloadTest, NoMatchingDevice) {
    sim::CInProcessServer server(InstalledProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", L"PCI\\VEN_0000"}), kInfloadNoSuchDevice);
    EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), sim::kServiceStateRunning);
}

// Deleting by hand stays inside the INF directory: the name comes from the
// registry and is appended to a path.
TEST_F(InfloadTest, InfRemovalByHandStaysInTheInfDirectory) {
    sim::CInProcessServer server(json{{"faults", {{"uninstallOemInfMissing", true}}}});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    fs::create_directories(Windows(server, "inf"));
    auto plant = [&](const std::string& relative) { std::ofstream(Windows(server, relative)) << "keep\n"; };
    plant("victim.inf");
    plant("victim.PNF");
    plant("in.PNF");
    plant("inf/ab");

    for (const wchar_t* name : {L"..\\victim.inf", L"../victim.inf", L"C:victim.inf", L"..", L""}) {
        SCOPED_TRACE(testing::Message() << "name " << name);
        EXPECT_FALSE(RemoveInf(name));
    }
    EXPECT_TRUE(Exists(server, "victim.inf"));
    EXPECT_TRUE(Exists(server, "victim.PNF"));

    // A name without an extension has no ".PNF" to go with it.
    EXPECT_FALSE(RemoveInf(L"ab"));
    EXPECT_FALSE(Exists(server, "inf/ab"));
    EXPECT_TRUE(Exists(server, "in.PNF"));

    plant("inf/oem7.inf");
    plant("inf/oem7.PNF");
    EXPECT_TRUE(RemoveInf(L"oem7.inf"));
    EXPECT_FALSE(Exists(server, "inf/oem7.inf"));
    EXPECT_FALSE(Exists(server, "inf/oem7.PNF"));
    EXPECT_FALSE(RemoveInf(L"oem7.inf"));
}

}  // namespace

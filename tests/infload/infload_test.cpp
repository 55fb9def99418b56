/*
 * Runs InfloadMain, the command that installs a driver package for a device (infload <inf>
 * <hardware id>) or removes it (infload /U <hardware id>), against a machine that
 * sim::CInProcessServer simulates in the same process. Each server is built from a JSON profile
 * naming its devices, whether the channel driver is installed and which faults to inject. The
 * tests then check the exit code against the server's CMachine: which service a device uses, the
 * service's state, and the files under the server's windows directory. A fixture keeps
 * KESTREL_WINDIR unset for each test so the tool works on that directory.
 */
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

// The hardware id both the default processor and SECOND_PROCESSOR carry.
constexpr const wchar_t* HARDWARE_ID = L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B";
const std::string PROCESSOR = sim::DEFAULT_PROCESSOR_INSTANCE_ID;
// A second device of the same kind on the same bus.
const std::string SECOND_PROCESSOR = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E8";
// A device of another vendor, which removal must leave in place.
const std::string OTHER_DEVICE = "PCI\\VEN_8086&DEV_1D10&SUBSYS_330D1F5C&REV_05\\3&21436425&0&E0";

// Written into the package as the INF; read back byte for byte after install, CR LF included.
constexpr const char* INF_TEXT =
    "; Channel interface driver\r\n"
    "[Version]\r\n"
    "Signature=\"$WINDOWS NT$\"\r\n"
    "Class=System\r\n"
    "\r\n"
    "[MrxCiDrv.NT.Services]\r\n"
    "AddService = MrxCiDrv, 2, MrxCiDrv_Service\r\n";
constexpr const char* DRIVER_IMAGE = "the packaged channel driver\n";

// The strings are copied into texts so each &text[0] stays valid for the call; argv ends with a
// null entry like a process's, and argc leaves it out.
uint32_t Infload(std::initializer_list<std::wstring> arguments) {
    std::vector<std::wstring> texts(arguments);
    std::vector<wchar_t*> argv;
    for (std::wstring& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    return static_cast<uint32_t>(InfloadMain(static_cast<int>(texts.size()), argv.data()));
}

// Widens byte by byte, which is enough for the ASCII instance ids used here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A profile in which the channel driver is installed, with the given fault switches.
json InstalledProfile(const json& faults = json::object()) {
    return {{"channelDriver", {{"installed", true}}}, {"faults", faults}};
}

// Two devices carrying the hardware id behind an unrelated one, all with the
// driver installed.
json TwoProcessorsProfile(const json& faults = json::object()) {
    // The unrelated device comes first so removal must skip it; PROCESSOR precedes
    // SECOND_PROCESSOR, which decides which one counts as the first match.
    json profile = InstalledProfile(faults);
    profile["devices"] = json::array({
        {{"instanceId", OTHER_DEVICE}},
        {{"instanceId", PROCESSOR}, {"managementProcessor", true}},
        {{"instanceId", SECOND_PROCESSOR}, {"managementProcessor", true}},
    });
    return profile;
}

// The machine's Windows directory is the server's; the test's environment
// must not point elsewhere.
class InfloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saves any value so TearDown can put it back; the variable is cleared for the test
        // itself.
        m_HadWindir = os::GetEnvironmentVariable("KESTREL_WINDIR", &m_SavedWindir);
        os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr);
    }
    void TearDown() override {
        if (m_HadWindir) os::SetEnvironmentVariable("KESTREL_WINDIR", m_SavedWindir.c_str());
    }

    static fs::path Windows(const sim::CInProcessServer& server, const std::string& relative) {
        // Maps a Windows-relative path such as "inf/oem0.inf" into the server's state directory.
        return fs::path(server.StateDirectory()) / "windows" / relative;
    }
    static bool Exists(const sim::CInProcessServer& server, const std::string& relative) {
        return fs::exists(Windows(server, relative));
    }
    static std::string Read(const fs::path& path) {
        // Binary mode keeps CR LF, so the copy compares equal to INF_TEXT.
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string m_SavedWindir;
    bool m_HadWindir = false;
};

TEST_F(InfloadTest, WrongArgumentCountTouchesNothing) {
    sim::CInProcessServer server(InstalledProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::wstring id = HARDWARE_ID;
    // One, two, four and five arguments are refused, install and /U forms alike; the checks below
    // show the installed driver untouched.
    EXPECT_EQ(Infload({L"infload"}), INFLOAD_BAD_ARGUMENTS);
    EXPECT_EQ(Infload({L"infload", L"/U"}), INFLOAD_BAD_ARGUMENTS);
    EXPECT_EQ(Infload({L"infload", L"/U", id, L"extra"}), INFLOAD_BAD_ARGUMENTS);
    EXPECT_EQ(Infload({L"infload", L"MrxCiDrv.inf", id, L"/U", id}), INFLOAD_BAD_ARGUMENTS);

    sim::CMachine& machine = server.Machine();
    EXPECT_TRUE(machine.DevicePresent(PROCESSOR));
    EXPECT_EQ(machine.DeviceService(PROCESSOR), "MrxCiDrv");
    EXPECT_EQ(machine.ServiceState("MrxCiDrv"), sim::SERVICE_STATE_RUNNING);
    EXPECT_TRUE(Exists(server, "inf/oem0.inf"));
    EXPECT_TRUE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
}

// The tool is started in the directory of the INF and names it relatively;
// the driver file beside the INF is found only through the absolute path.
TEST_F(InfloadTest, InstallsFromARelativeInfPath) {
    // No profile: the processor is present but has no driver.
    sim::CInProcessServer server;
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    CScratchDir package;
    package.Write("MrxCiDrv.inf", INF_TEXT);
    package.Write("MrxCiDrv.sys", DRIVER_IMAGE);
    std::wstring saved = os::GetCurrentDirectory();
    ASSERT_TRUE(os::SetCurrentDirectory(package.WindowsPath("").c_str()));
    uint32_t result = Infload({L"infload", L"MrxCiDrv.inf", HARDWARE_ID});
    // The current directory is restored before any expectation, so later tests do not run from the
    // package directory.
    os::SetCurrentDirectory(saved.c_str());

    EXPECT_EQ(result, INFLOAD_SUCCESS);
    sim::CMachine& machine = server.Machine();
    EXPECT_EQ(machine.DeviceService(PROCESSOR), "MrxCiDrv");
    EXPECT_TRUE(machine.DriverLoaded());
    // The INF is stored under the name the machine records for the device; its content must be the
    // package's.
    EXPECT_EQ(Read(Windows(server, "inf/" + machine.DeviceInfPath(PROCESSOR))), INF_TEXT);
    EXPECT_EQ(Read(Windows(server, "system32/drivers/MrxCiDrv.sys")), DRIVER_IMAGE);
}

TEST_F(InfloadTest, InstallationFailuresAreTheExitCode) {
    CScratchDir package;
    package.Write("MrxCiDrv.inf", INF_TEXT);
    std::wstring inf = package.WindowsPath("MrxCiDrv.inf");
    // A file name of 264 characters in the package directory, for the case expecting exit code
    // 161.
    std::wstring tooLong = package.WindowsPath(std::string(260, 'x') + ".inf");
    struct Case {
        const char* what;
        json faults;
        std::wstring inf;
        std::wstring hardwareId;
        uint32_t expected;
        bool installed;
    } cases[] = {
        {"installed, restart needed",
         {{"updateDriverNeedsReboot", true}},
         inf,
         HARDWARE_ID,
         INFLOAD_RESTART_REQUIRED,
         true},
        {"installation fails", {{"updateDriverError", 5}}, inf, HARDWARE_ID, 5, false},
        {"no INF", json::object(), package.WindowsPath("Missing.inf"), HARDWARE_ID, 2, false},
        {"no such device", json::object(), inf, L"PCI\\VEN_0000&DEV_0000", INFLOAD_NO_SUCH_DEVICE, false},
        {"path too long", json::object(), tooLong, HARDWARE_ID, 161, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case with only the faults set; a device gets the service only in the
        // restart case, where installing succeeded.
        sim::CInProcessServer server(json{{"faults", c.faults}});
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        EXPECT_EQ(Infload({L"infload", c.inf, c.hardwareId}), c.expected);
        EXPECT_EQ(server.Machine().DeviceService(PROCESSOR), c.installed ? "MrxCiDrv" : "");
    }
}

TEST_F(InfloadTest, RemovesDeviceServiceInfAndDriverFile) {
    // The removal switch is accepted in either letter case.
    for (const wchar_t* option : {L"/U", L"/u"}) {
        SCOPED_TRACE(testing::Message() << "option " << option);
        sim::CInProcessServer server(InstalledProfile());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        sim::CMachine& machine = server.Machine();
        // Precondition: the installed profile keeps its INF as oem0.inf, the name the file checks
        // below use.
        ASSERT_EQ(machine.DeviceInfPath(PROCESSOR), "oem0.inf");

        EXPECT_EQ(Infload({L"infload", option, HARDWARE_ID}), INFLOAD_SUCCESS);
        // The service's state reads 0 once it has been removed.
        EXPECT_EQ(machine.ServiceState("MrxCiDrv"), 0u);
        EXPECT_FALSE(Exists(server, "inf/oem0.inf"));
        EXPECT_FALSE(Exists(server, "inf/oem0.PNF"));
        EXPECT_FALSE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
        // The parent found the device again, now without a driver.
        EXPECT_TRUE(machine.DevicePresent(PROCESSOR));
        EXPECT_EQ(machine.DeviceService(PROCESSOR), "");
        EXPECT_TRUE(machine.DevicePresent(OTHER_DEVICE));
    }
}

// The hardware id must cover the instance id up to "&", "\" or its end,
// letter case included.
TEST_F(InfloadTest, RemovalMatchesWholeIdPartsOnly) {
    struct Case {
        std::wstring hardwareId;
        uint32_t expected;
    } cases[] = {
        {HARDWARE_ID, INFLOAD_SUCCESS},
        {L"PCI\\VEN_1F5B&DEV_2D3E", INFLOAD_SUCCESS},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02", INFLOAD_SUCCESS},
        {Wide(PROCESSOR), INFLOAD_SUCCESS},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_0131", INFLOAD_NO_SUCH_DEVICE},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5", INFLOAD_NO_SUCH_DEVICE},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_0", INFLOAD_NO_SUCH_DEVICE},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311f5b", INFLOAD_NO_SUCH_DEVICE},
        {L"pci\\ven_1f5b&dev_2d3e&subsys_01311f5b", INFLOAD_NO_SUCH_DEVICE},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&", INFLOAD_NO_SUCH_DEVICE},
        {Wide(PROCESSOR) + L"0", INFLOAD_NO_SUCH_DEVICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hardware id " << c.hardwareId);
        sim::CInProcessServer server(InstalledProfile());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        EXPECT_EQ(Infload({L"infload", L"/U", c.hardwareId}), c.expected);
        // A successful removal must stop the service and delete the INF; a failed one must leave
        // both as they were.
        bool removed = c.expected == INFLOAD_SUCCESS;
        EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), removed ? 0u : sim::SERVICE_STATE_RUNNING);
        EXPECT_EQ(Exists(server, "inf/oem0.inf"), !removed);
    }
}

// Only the first matching device goes. Its service still runs for the
// second one, so the service, the INF and the driver file all stay, and
// nothing is re-enumerated.
TEST_F(InfloadTest, RemovesOnlyTheFirstMatchAndKeepsARunningService) {
    sim::CInProcessServer server(TwoProcessorsProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", HARDWARE_ID}), INFLOAD_SUCCESS);

    sim::CMachine& machine = server.Machine();
    EXPECT_FALSE(machine.DevicePresent(PROCESSOR));
    EXPECT_TRUE(machine.DevicePresent(SECOND_PROCESSOR));
    EXPECT_EQ(machine.DeviceService(SECOND_PROCESSOR), "MrxCiDrv");
    EXPECT_EQ(machine.ServiceState("MrxCiDrv"), sim::SERVICE_STATE_RUNNING);
    EXPECT_TRUE(Exists(server, "inf/oem0.inf"));
    EXPECT_TRUE(Exists(server, "inf/oem0.PNF"));
    EXPECT_TRUE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
}

TEST_F(InfloadTest, SkipsADeviceWhoseInstanceIdCannotBeRead) {
    // PROCESSOR's instance id cannot be read, so it is passed over and SECOND_PROCESSOR becomes
    // the first match and is removed.
    sim::CInProcessServer server(TwoProcessorsProfile({{"instanceIdUnreadable", json::array({PROCESSOR})}}));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", HARDWARE_ID}), INFLOAD_SUCCESS);
    EXPECT_TRUE(server.Machine().DevicePresent(PROCESSOR));
    EXPECT_FALSE(server.Machine().DevicePresent(SECOND_PROCESSOR));
}

TEST_F(InfloadTest, RemovalOutcomes) {
    struct Case {
        const char* what;
        json profile;
        uint32_t expected;
        bool cleanedUp;
    } cases[] = {
        // The restart is reported only after the whole cleanup.
        {"restart needed", InstalledProfile({{"removeNeedsRestart", true}}), INFLOAD_RESTART_REQUIRED, true},
        {"INF removed by hand", InstalledProfile({{"uninstallOemInfMissing", true}}), INFLOAD_SUCCESS, true},
        {"restart needed, INF removed by hand",
         InstalledProfile({{"removeNeedsRestart", true}, {"uninstallOemInfMissing", true}}), INFLOAD_RESTART_REQUIRED,
         true},
        // A device without a driver has no service name to read.
        {"no driver", json::object(), 13, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::CInProcessServer server(c.profile);
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        // Read before the call: the cleanup checks only mean something if the driver was there to
        // begin with.
        bool installed = server.Machine().DriverInstalled();
        EXPECT_EQ(Infload({L"infload", L"/U", HARDWARE_ID}), c.expected);
        if (!c.cleanedUp) continue;
        ASSERT_TRUE(installed);
        EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), 0u);
        EXPECT_FALSE(Exists(server, "inf/oem0.inf"));
        EXPECT_FALSE(Exists(server, "inf/oem0.PNF"));
        EXPECT_FALSE(Exists(server, "system32/drivers/MrxCiDrv.sys"));
        EXPECT_TRUE(server.Machine().DevicePresent(PROCESSOR));
    }
}

TEST_F(InfloadTest, NoMatchingDevice) {
    sim::CInProcessServer server(InstalledProfile());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_EQ(Infload({L"infload", L"/U", L"PCI\\VEN_0000"}), INFLOAD_NO_SUCH_DEVICE);
    EXPECT_EQ(server.Machine().ServiceState("MrxCiDrv"), sim::SERVICE_STATE_RUNNING);
}

// Deleting by hand stays inside the INF directory: the name comes from the
// registry and is appended to a path.
TEST_F(InfloadTest, InfRemovalByHandStaysInTheInfDirectory) {
    // With this fault the tool itself deletes the INF; the server has no devices here, as only
    // RemoveInf is called.
    sim::CInProcessServer server(json{{"faults", {{"uninstallOemInfMissing", true}}}});
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    fs::create_directories(Windows(server, "inf"));
    // Creates a small file at a path relative to the Windows directory.
    auto plant = [&](const std::string& relative) { std::ofstream(Windows(server, relative)) << "keep\n"; };
    plant("victim.inf");
    plant("victim.PNF");
    plant("in.PNF");
    plant("inf/ab");

    // Parent paths with either slash, a drive-relative name, ".." and an empty name are all
    // refused, and the files planted outside the inf directory stay.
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
    // The INF and its PNF go together; a second call finds nothing and returns false.
    EXPECT_TRUE(RemoveInf(L"oem7.inf"));
    EXPECT_FALSE(Exists(server, "inf/oem7.inf"));
    EXPECT_FALSE(Exists(server, "inf/oem7.PNF"));
    EXPECT_FALSE(RemoveInf(L"oem7.inf"));
}

}  // namespace

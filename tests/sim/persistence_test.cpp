// A server restarted on the same state directory takes up where the last
// one stopped: installed drivers, halts, I2C device contents, fault counters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi/channel_driver.h"
#include "os/clock.h"
#include "os/device.h"
#include "os/plug_and_play.h"
#include "sim/machine.h"
#include "sim/wire/in_process_server.h"
#include "sim_test_support.h"

namespace {

namespace fs = std::filesystem;

// Checks that a simulator server started again on the same state directory comes back with what
// the last one held, that it refuses a state file it could not have written, and that it writes
// nothing once stopped. Each test gets its own directory under the system temp path, named from
// two random numbers, and removes it when the fixture is destroyed. SetUp installs a virtual clock
// for the process and TearDown clears it. Servers sit in inner blocks so that one ends, and saves,
// before the next opens the same directory. Command drives one request through the channel device
// and reduces the answer to its error code.
class PersistenceTest : public ::testing::Test {
protected:
    PersistenceTest() {
        std::random_device random;
        // Two random values are joined so that runs side by side are unlikely to share a
        // directory; the directory itself is not created here but by the server or the test.
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-test-" + std::to_string(random()) + std::to_string(random()));
    }
    ~PersistenceTest() override {
        std::error_code ignored;
        // The error_code overload keeps cleanup from throwing inside a destructor, and a directory
        // that was never made does not count as an error.
        fs::remove_all(m_State, ignored);
    }
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }

    // One request through the channel device; the answer's error code.
    static uint32_t Command(const std::vector<uint8_t>& request) {
        os::COverlappedDevice device;
        EXPECT_EQ(0u, device.Open(L"\\\\.\\Global\\ORLACHIF", 5000));
        uint32_t priority = 0, returned = 0;
        // Priority, descriptors and connect are set in this order before the request is written;
        // only the open, the write and the read are checked.
        uint32_t descriptors[4] = {2, 4096, 2, 4096};
        device.Control(CHIF_IOCTL_SET_PRIORITY, &priority, 4, nullptr, 0, 30000, &returned);
        device.Control(CHIF_IOCTL_SET_DESCRIPTORS, descriptors, 16, nullptr, 0, 30000, &returned);
        device.Control(CHIF_IOCTL_CONNECT, nullptr, 0, nullptr, 0, 30000, &returned);
        EXPECT_EQ(0u, device.Write(request.data(), static_cast<uint32_t>(request.size()), 30000, &returned));
        std::vector<uint8_t> answer(100);
        // A failed or timed-out read returns 0xFFFFFFFF instead of an error code, which is what
        // the silent-fault test below expects.
        if (device.Read(answer.data(), 100, 20000, &returned) != 0) return 0xFFFFFFFF;
        return simtest::ErrorCode(answer);
    }

    fs::path m_State;
    os::CVirtualClock m_Clock;
};

TEST_F(PersistenceTest, ARestartedServerRemembers) {
    {
        // The fault is expected to make three status requests answer 9; one is used before the
        // restart, so two are left for the second server.
        sim::CInProcessServer server(R"({"faults": {"errorCodes": "0x02:9:3"}})", m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        fs::create_directories(m_State / "package");
        // A one-line INF naming the service. The package directory is made first because the
        // ofstream does not create missing directories.
        std::ofstream(m_State / "package" / "MrxCiDrv.inf") << "AddService = MrxCiDrv, 2, x\n";
        bool reboot = false;
        // Separators are turned into backslashes so that the install call gets a Windows-style
        // path.
        std::wstring inf = L"" + (m_State / "package" / "MrxCiDrv.inf").wstring();
        for (wchar_t& c : inf) {
            if (c == L'/') c = L'\\';
        }
        ASSERT_EQ(0u, os::UpdateDriverForPlugAndPlayDevices(L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B", inf.c_str(), 5,
                                                            &reboot));
        // These three requests make the changes the restart must keep: a halt, the byte 0xAB for
        // register 7 of device 0x40 on bus 2, and one use of the error-code fault.
        EXPECT_EQ(0u, Command(simtest::DeviceControl(1, true, 1)));
        EXPECT_EQ(0u, Command(simtest::I2cRequest(2, 2, 0x40, {0x07, 0xAB}, 0)));
        EXPECT_EQ(9u, Command(simtest::Request(SMIFCMD_GET_STATUS, 3)));
    }
    // An empty profile, so everything checked below can only come from the saved state.
    sim::CInProcessServer server(std::string(), m_State.string());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    EXPECT_TRUE(server.Machine().DriverLoaded());
    sim::CProcessorState processor = server.Machine().Processor();
    EXPECT_TRUE(processor.halted);
    EXPECT_EQ(1u, processor.haltCount);
    std::vector<uint8_t> registers;
    ASSERT_TRUE(server.Machine().I2cRegisters(2, 0x40, &registers));
    EXPECT_EQ(0xAB, registers[7]);
    // Two of the three error answers are left.
    EXPECT_EQ(9u, Command(simtest::Request(SMIFCMD_GET_STATUS, 4)));
    EXPECT_EQ(9u, Command(simtest::Request(SMIFCMD_GET_STATUS, 5)));
    EXPECT_EQ(0u, Command(simtest::Request(SMIFCMD_GET_STATUS, 6)));
    // The installed package must also outlive the server, as windows/inf/oem0.inf inside the state
    // directory.
    EXPECT_TRUE(fs::exists(m_State / "windows" / "inf" / "oem0.inf"));
}

// Faults set while running are saved and come back when no profile is given. Giving a profile
// again replaces the saved faults with its own, while machine state such as the installed driver
// stays.
TEST_F(PersistenceTest, AProfileGivenAgainBringsItsFaultsButKeepsTheState) {
    {
        sim::CInProcessServer server(R"({"channelDriver": {"installed": true}, "faults": {"runt": 4}})",
                                     m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        ASSERT_TRUE(server.Machine().SetFault("silent", true, nullptr));
        // With silent set the device gives no answer, so Command's read fails and yields
        // 0xFFFFFFFF.
        EXPECT_EQ(0xFFFFFFFFu, Command(simtest::DeviceControl(1, false, 1)));
    }
    {
        sim::CInProcessServer server(std::string(), m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        EXPECT_TRUE(server.Machine().Faults().silent);
        EXPECT_EQ(4u, server.Machine().Faults().runt);
    }
    // The third profile names driverMissing but neither silent nor runt, and those two are
    // expected to be cleared; the driver stays installed but is not loaded.
    sim::CInProcessServer server(R"({"channelDriver": {"installed": true}, "faults": {"driverMissing": true}})",
                                 m_State.string());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    sim::CFaultPlan faults = server.Machine().Faults();
    EXPECT_FALSE(faults.silent);
    EXPECT_EQ(0u, faults.runt);
    EXPECT_TRUE(faults.driverMissing);
    EXPECT_TRUE(server.Machine().DriverInstalled());
    EXPECT_FALSE(server.Machine().DriverLoaded());
}

TEST_F(PersistenceTest, UnusableStateIsRefusedWithAReason) {
    fs::create_directories(m_State);
    // A state file that is not JSON at all must stop the server from starting, and the error must
    // name the file.
    std::ofstream(m_State / "state.json") << "{ not json";
    sim::CInProcessServer broken(std::string(), m_State.string());
    EXPECT_FALSE(broken.IsRunning());
    EXPECT_NE(std::string::npos, broken.Error().find("state.json")) << broken.Error();

    // A member of the wrong kind, or a number that does not fit its field.
    for (const char* processor :
         {R"({"haltCount": "many"})", R"({"haltCount": 4294967296})", R"({"resumeCount": -1})", R"([])"}) {
        // The cases are a string, 4294967296 (one past what 32 bits hold), a negative count, and
        // an array where an object belongs. Each must be refused with the member's name in the
        // error.
        std::ofstream(m_State / "state.json") << R"({"managementProcessor": )" << processor << "}";
        sim::CInProcessServer wrongKind(std::string(), m_State.string());
        EXPECT_FALSE(wrongKind.IsRunning()) << processor;
        EXPECT_NE(std::string::npos, wrongKind.Error().find("managementProcessor")) << wrongKind.Error();
    }
}

// Every part of the state comes back as it was saved: written again, the
// file is the same byte for byte.
TEST_F(PersistenceTest, TheStateFileSurvivesARestartUnchanged) {
    // Reads the whole state file as raw bytes, so the comparison below is exact down to whitespace
    // and member order.
    auto text = [this] {
        std::ifstream file(m_State / sim::STATE_FILE, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    {
        sim::CInProcessServer server(R"({"channelDriver": {"installed": true}})", m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        // The I2C write gives the saved state some content beyond a fresh machine's.
        EXPECT_EQ(0u, Command(simtest::I2cRequest(2, 2, 0x40, {0x07, 0xAB}, 0)));
    }
    std::string saved = text();
    // Guards that the first save really holds a services list, so an empty or missing file cannot
    // match itself.
    ASSERT_NE(std::string::npos, saved.find("\"services\"")) << saved;
    sim::CInProcessServer server(std::string(), m_State.string());
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::string ignored;
    // Saving from the loaded state must reproduce the first file byte for byte; the string Save
    // fills is not checked.
    ASSERT_TRUE(server.Machine().Save(&ignored));
    EXPECT_EQ(saved, text());
}

// A part of the state that the server cannot have written: a member of the
// wrong kind or out of its range, at any depth.
TEST_F(PersistenceTest, AStateMemberThatDoesNotFitIsRefused) {
    {
        sim::CInProcessServer server(R"({"channelDriver": {"installed": true}})", m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
    }
    // The file the server really wrote is the base, so each case breaks exactly one member and
    // leaves the rest as saved.
    nlohmann::json saved;
    {
        std::ifstream file(m_State / sim::STATE_FILE, std::ios::binary);
        saved = nlohmann::json::parse(file);
    }
    struct Case {
        const char* member;
        nlohmann::json value;
        const char* message;
    };
    // Each case gives a JSON pointer into the saved state, a value of the wrong kind or out of
    // range for that member, and text the refusal must contain. For example, 4294967296 is one
    // past 32 bits and -1 is below any count.
    const Case CASES[] = {
        {"/machine/services/0/state", "paused", "a bad service entry"},
        {"/machine/services/0/type", 4294967296ull, "a bad service entry"},
        {"/machine/services/0/pendingQueries", -1, "a bad service entry"},
        {"/machine/devices/0/present", "yes", "a bad device entry"},
        {"/machine/channelDriverService", 7, "channelDriverService"},
        {"/windows/restarts", -1, "restarts"},
        {"/platform/healthDriver/variables", nlohmann::json::array({{{"name", 5}, {"data", ""}}}), "a bad variable"},
        {"/i2c/0/state/pointer", 256, "bad I2C device state"},
        {"/i2c/1/state/busyPolls", "many", "bad I2C device state"},
        {"/i2c/1/state/programmingStatus", 8, "bad I2C device state"},
        {"/i2c/1/state/mode", "asleep", "bad I2C device state"},
        {"/i2c/1/state/flash/program", nlohmann::json::array({{{"bytes", "00"}}}), "bad I2C device state"},
        {"/i2c/1/state/flash/extended", nlohmann::json::array({{{"address", 16}, {"bytes", "00"}}}),
         "bad I2C device state"},
    };
    for (const Case& c : CASES) {
        // Copying saved for every case means a break from an earlier case never carries into the
        // next.
        nlohmann::json broken = saved;
        // The member must already exist, so a renamed field fails here instead of silently adding
        // a new member.
        ASSERT_TRUE(broken.contains(nlohmann::json::json_pointer(c.member))) << c.member;
        broken[nlohmann::json::json_pointer(c.member)] = c.value;
        std::ofstream(m_State / sim::STATE_FILE, std::ios::binary | std::ios::trunc) << broken.dump();
        sim::CInProcessServer server(std::string(), m_State.string());
        EXPECT_FALSE(server.IsRunning()) << c.member;
        EXPECT_NE(std::string::npos, server.Error().find(c.message)) << c.member << ": " << server.Error();
    }
}

// kestrel-sim saves the state when it stops and then ends while a client may
// still be connected: nothing after the stop, neither a change nor that
// connection's end, writes the state again while the process goes down.
TEST_F(PersistenceTest, NothingSavesAfterTheStop) {
    std::string error;
    nlohmann::json profile = nlohmann::json::object();
    // The machine is opened directly, without a server, so that Stop and Disconnect can be called
    // in a set order.
    std::unique_ptr<sim::CMachine> machine = sim::CMachine::Open(m_State.string(), &profile, &error);
    ASSERT_TRUE(machine) << error;
    uint64_t connection = machine->Connect();
    machine->Stop();
    ASSERT_TRUE(fs::exists(m_State / sim::STATE_FILE));
    // Removing the file after the stop's save makes any later save show up as the file coming
    // back.
    fs::remove(m_State / sim::STATE_FILE);
    // Both a fault change and the client's disconnect come after the stop, and neither may write
    // the file.
    ASSERT_TRUE(machine->SetFault("silent", true, nullptr));
    machine->Disconnect(connection);
    EXPECT_FALSE(fs::exists(m_State / sim::STATE_FILE));
}

}  // namespace

// A machine whose devices are reached through the real system's drivers:
// they open without any service or plug-and-play device behind them, and
// the kestrel-sim program serves such a machine when asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "abi/channel_driver.h"
#include "abi/platform_drivers.h"
#include "os/device.h"
#include "os/process.h"
#include "sim/wire/admin_client.h"
#include "sim/tool/cli.h"
#include "sim/wire/in_process_server.h"
#include "sim/config/json_values.h"
#include "sim/board/platform_hardware.h"

namespace {

namespace fs = std::filesystem;

// Checks a simulated machine switching from its own device models to the system's drivers. Each
// in-process server starts from a profile, and UseRealDrivers is called afterwards. The tests
// compare which device names open before and after the switch, what the opened devices answer, and
// whether a handle opened earlier keeps answering. When the program is built, they also check that
// kestrel-sim serve --real-drivers reports the same state and does not keep it after stopping.
constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;

// Opens the named device and returns Open's error code, 0 on success, so a test can compare the
// outcome in one expression.
uint32_t OpenError(const wchar_t* name) {
    os::CDevice device;
    return device.Open(name);
}

// A machine that never had its channel driver installed, the system I/O
// driver's service absent, and no management processor device either.
std::string BareProfile(uint32_t generation, bool health) {
    // The raw string pieces join into, for BareProfile(2, true), {"channelDriver": {"generation":
    // 2, "installed": false}, "devices": [], "healthDriver": true}.
    return R"({"channelDriver": {"generation": )" + std::to_string(generation) + R"(, "installed": false},
              "devices": [], "healthDriver": )" +
           (health ? "true" : "false") + "}";
}

TEST(RealDriversTest, DevicesOpenWithoutServicesOrDevices) {
    struct Case {
        uint32_t generation;
        bool health;
        const wchar_t* channelDevice;
        const wchar_t* otherGeneration;
    };
    // Each generation has its own channel device name; the other name checks that only the
    // profile's generation opens.
    const Case cases[] = {
        {2, true, L"\\\\.\\Global\\ORLACHIF", L"\\\\.\\Global\\MrxCiAO0"},
        {1, false, L"\\\\.\\Global\\MrxCiAO0", L"\\\\.\\Global\\ORLACHIF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generation);
        sim::CInProcessServer server(BareProfile(c.generation, c.health));
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        // The machine's own models find nothing to serve.
        EXPECT_EQ(WIN_ERROR_FILE_NOT_FOUND, OpenError(c.channelDevice));
        EXPECT_EQ(WIN_ERROR_FILE_NOT_FOUND, OpenError(L"\\\\.\\Global\\mrxsysio"));

        // From here the opens go to the system's drivers: the driver counts as loaded even though
        // the profile left it uninstalled.
        server.Machine().UseRealDrivers();
        EXPECT_TRUE(server.Machine().RealDrivers());
        EXPECT_TRUE(server.Machine().DriverLoaded());
        EXPECT_FALSE(server.Machine().DriverInstalled());
        EXPECT_EQ(0u, OpenError(c.channelDevice));
        // The generation still comes from the profile.
        EXPECT_EQ(WIN_ERROR_FILE_NOT_FOUND, OpenError(c.otherGeneration));
        EXPECT_EQ(0u, OpenError(L"\\\\.\\Global\\mrxsysio"));
        // The health device still follows the profile's healthDriver flag with real drivers.
        EXPECT_EQ(c.health ? 0u : WIN_ERROR_FILE_NOT_FOUND, OpenError(L"\\\\.\\Global\\MrxHlth"));
        EXPECT_EQ(0u, server.Machine().ServiceState("mrxsysio"));
    }
}

TEST(RealDriversTest, OpenedDevicesAnswer) {
    sim::CInProcessServer server(BareProfile(2, true));
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    server.Machine().UseRealDrivers();

    os::CDevice channel;
    ASSERT_EQ(0u, channel.Open(L"\\\\.\\Global\\ORLACHIF"));
    std::vector<uint8_t> info(160, 0);
    uint32_t returned = 0;
    EXPECT_EQ(0u, channel.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, info.data(), 160, &returned));
    EXPECT_EQ(160u, returned);

    // The system I/O device reads the BIOS area's physical memory.
    os::CDevice sysio;
    ASSERT_EQ(0u, sysio.Open(L"\\\\.\\Global\\mrxsysio"));
    std::vector<uint8_t> request(16, 0);
    uint64_t address = sim::BIOS_AREA_BASE;
    // The request's first 8 bytes are the physical address, lowest byte first, and byte 8 is the
    // count to read, here 32.
    for (int i = 0; i < 8; ++i) request[i] = static_cast<uint8_t>(address >> (8 * i));
    request[8] = 32;
    std::vector<uint8_t> memory(32, 0);
    ASSERT_EQ(0u, sysio.Control(SYSIO_IOCTL_READ_MEMORY, request.data(), SYSIO_READ_REQUEST_SIZE, memory.data(), 32,
                                &returned));
    EXPECT_EQ(32u, returned);
    // The bytes read through the device must equal the machine's own physical memory at the same
    // address.
    EXPECT_EQ(server.Machine().ReadPhysicalMemory(address, 32), memory);

    nlohmann::json status = server.Machine().Status();
    EXPECT_TRUE(status["realDrivers"].get<bool>());
    EXPECT_TRUE(status["channelDriver"]["loaded"].get<bool>());
    EXPECT_TRUE(status["platform"]["systemIoDevice"]["available"].get<bool>());
}

TEST(RealDriversTest, HandlesOfALoadedDriverStayValid) {
    sim::CInProcessServer server(R"({"channelDriver": {"generation": 1, "installed": true}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    ASSERT_TRUE(server.Machine().DriverLoaded());
    os::CDevice control;
    ASSERT_EQ(0u, control.Open(L"\\\\.\\Global\\MrxCiAO0"));
    // Switching after the open: the handle from the machine's own model must still reach a driver.
    server.Machine().UseRealDrivers();
    // A record too short for the driver: the device still answers, it has
    // not been lost.
    uint8_t record[8] = {};
    uint32_t returned = 0;
    EXPECT_EQ(87u,
              control.Control(CHIF_SHM_IOCTL_OPEN_CHANNEL, record, sizeof record, record, sizeof record, &returned));
}

#ifdef KESTREL_SIM_PROGRAM
TEST(RealDriversTest, TheProgramServesWithRealDrivers) {
    std::random_device random;
    // Two random numbers make the state directory unique, so separate runs do not share a server.
    fs::path state =
        fs::temp_directory_path() / ("kestrel-sim-real-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(state);
    std::string program = KESTREL_SIM_PROGRAM;
    std::wstring command = L"kestrel-sim serve --real-drivers --state " + state.wstring();
    // Widened byte by byte, so the program path is expected to be ASCII.
    std::wstring application(program.begin(), program.end());
    // The check at the end rejects this starting value unless RunProcess stores 0.
    uint32_t exitCode = 0xFFFFFFFF;
    // The server blocks until stopped, so it runs on its own thread with a 60000 ms limit passed
    // to RunProcess.
    std::thread serving([&] { exitCode = os::RunProcess(application.c_str(), command.c_str(), 60000); });

    // Until it listens; no sleeping, the deadline only guards a broken build.
    sim::CAdminClient probe;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe.Connect(state.string()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();

    std::ostringstream out;
    std::ostringstream err;
    // Status is asked through the command-line entry point, as a user would ask, and printed as
    // JSON into out.
    EXPECT_EQ(0, sim::SimMain({"status", "--state", state.string(), "--json"}, out, err)) << err.str();
    nlohmann::json status;
    std::string error;
    ASSERT_TRUE(sim::ParseJson(out.str(), &status, &error)) << out.str();
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_TRUE(status["realDrivers"].get<bool>());
    EXPECT_TRUE(status["channelDriver"]["loaded"].get<bool>());
    EXPECT_FALSE(status["channelDriver"]["installed"].get<bool>());

    // Stop makes the serving process exit, which lets join return and sets exitCode.
    EXPECT_EQ(0, sim::SimMain({"stop", "--state", state.string()}, out, err)) << err.str();
    serving.join();
    EXPECT_EQ(0u, exitCode);
    // Not saved: the next server uses the machine's models again.
    out.str("");
    EXPECT_EQ(0, sim::SimMain({"status", "--state", state.string(), "--json"}, out, err)) << err.str();
    ASSERT_TRUE(sim::ParseJson(out.str(), &status, &error)) << out.str();
    EXPECT_FALSE(status["realDrivers"].get<bool>());
    EXPECT_FALSE(status["channelDriver"]["loaded"].get<bool>());

    // Removal errors are ignored so cleanup cannot fail the test.
    std::error_code ignored;
    fs::remove_all(state, ignored);
}
#endif

}  // namespace

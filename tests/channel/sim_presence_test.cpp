// CChannelInterface's presence checks against the simulated server: finding
// the management processor, installing its driver with the real infload (a
// program of its own, which reaches the same server through its socket) and
// removing it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "channel/hardware_ids.h"
#include "os/clock.h"
#include "os/local_socket.h"
#include "os/process.h"
#include "os/services.h"
#include "os/simulator.h"
#include "sim/wire/connection.h"
#include "sim/wire/in_process_server.h"
#include "support/scratch_dir.h"
#include "support/test_log.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* PROCESSOR_ID = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0";
constexpr const char* OTHER_ID = "PCI\\VEN_8086&DEV_1D10&SUBSYS_330D1F5C&REV_05\\3&21436425&0&E0";

// Serves the in-process machine on its socket as well, for programs that
// the code under test starts.
class CSimListener {
public:
    // Binds the listener at the simulator's socket name inside the server's state directory, where
    // a program pointed there by the simulator environment variable connects. The accept thread
    // starts only if binding worked, so IsListening reports false and there is no thread to join
    // otherwise.
    CSimListener(sim::CMachine* machine, const std::string& stateDirectory) : m_pMachine(machine) {
        m_Listening = m_Listener.Listen(stateDirectory + "/" + os::SIMULATOR_SOCKET_NAME);
        if (m_Listening) m_Thread = std::thread([this] { Run(); });
    }
    // Shutdown comes first so the blocking Accept in Run returns false and the accept thread can
    // be joined. Only after that join does m_Clients stop growing, which is why the client threads
    // are joined last.
    ~CSimListener() {
        m_Listener.Shutdown();
        if (m_Thread.joinable()) m_Thread.join();
        for (std::thread& client : m_Clients) client.join();
    }
    bool IsListening() const { return m_Listening; }

private:
    // Each accepted socket is moved into its own thread, which serves requests against the one
    // shared machine. Moving it out lets the same local object receive the next connection. The
    // loop ends when Accept fails, which Shutdown causes.
    void Run() {
        os::CLocalSocket client;
        while (m_Listener.Accept(&client)) {
            m_Clients.emplace_back(
                [this](os::CLocalSocket socket) { sim::ServeConnection(m_pMachine, std::move(socket)); },
                std::move(client));
        }
    }

    // Not owned: TearDown and the tests reset the listener before the server, so the machine
    // outlives every thread serving it.
    sim::CMachine* m_pMachine;
    os::CLocalListener m_Listener;
    bool m_Listening = false;
    std::thread m_Thread;
    // Only the accept thread appends here, and the destructor reads the vector only after that
    // thread has been joined.
    std::vector<std::thread> m_Clients;
};

class SimPresenceTest : public ::testing::Test {
protected:
    // Installs the virtual clock so the interface's waits run on the test's clock. Clears any
    // testing driver so the interface takes the path through the simulator. Moves into the scratch
    // directory, keeping the earlier one so TearDown can return to it.
    void SetUp() override {
        os::SetClock(&m_Clock);
        SetChannelDriverForTesting(nullptr);
        m_Previous = fs::current_path();
        fs::current_path(m_Scratch.Native(""));
        m_Home = fs::current_path();
    }
    // The interface goes first because its destructor may still remove the driver through the
    // server. The listener goes next because its threads use the machine, then the server. Only
    // then are the directory, the environment variable and the clock put back.
    void TearDown() override {
        m_pInterface.reset();
        m_pListener.reset();
        m_pServer.reset();
        fs::current_path(m_Previous);
        os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, nullptr);
        SetChannelDriverForTesting(nullptr);
        os::SetClock(nullptr);
    }

    // Each call replaces any earlier server, then serves it on its socket. The environment
    // variable is set last so that a program the interface starts finds this state directory. A
    // failed ASSERT here returns only from Start, not from the calling test.
    void Start(json profile) {
        m_pServer.reset(new sim::CInProcessServer(profile));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
        m_pListener.reset(new CSimListener(&m_pServer->Machine(), m_pServer->StateDirectory()));
        ASSERT_TRUE(m_pListener->IsListening());
        os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, m_pServer->StateDirectory().c_str());
    }

    // The package's installer subdirectory: infload and the driver's INF.
    void PlaceInstaller() {
        fs::create_directories(m_Scratch.Native("amd64"));
        // copy_file throws if the target already exists. So each test places the installer once,
        // or removes the directory before placing it again.
        fs::copy_file(KESTREL_INFLOAD_PATH, m_Scratch.Native("amd64/infload.exe"));
        // The INF names one service, MrxCiDrv, which is the name the tests then look up in the
        // machine's service states.
        m_Scratch.Write("amd64/MrxCiDrv.inf",
                        "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=System\r\n\r\n"
                        "[MrxCiDrv.NT.Services]\r\nAddService = MrxCiDrv, 0x00000002, MrxCiDrv_Service\r\n");
    }

    // Built lazily, so the constructor's log lines fall inside a CTestLog created just before the
    // first call. Resetting m_pInterface runs the destructor, and the next call builds a fresh
    // interface.
    CChannelInterface& Interface() {
        if (!m_pInterface) m_pInterface.reset(new CChannelInterface);
        return *m_pInterface;
    }

    // Declared first so it is destroyed last, after anything that may still read the clock.
    os::CVirtualClock m_Clock;
    CScratchDir m_Scratch;
    fs::path m_Previous;
    fs::path m_Home;  // the scratch directory, the process's current directory
    std::unique_ptr<sim::CInProcessServer> m_pServer;
    std::unique_ptr<CSimListener> m_pListener;
    std::unique_ptr<CChannelInterface> m_pInterface;
};

// Only an unrelated device is present, so the interface stops at FindDevice even though an
// installer is available.
TEST_F(SimPresenceTest, NoManagementProcessorNoInstaller) {
    Start({{"devices", json::array({{{"instanceId", OTHER_ID}}})}});
    PlaceInstaller();
    CTestLog log;
    EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_NO_DEVICE);
    EXPECT_EQ(log.Text(),
              "CChannelInterface::CChannelInterface()\n"
              "CChannelInterface::Open: CHIF driver is not loaded.\n"
              "CChannelInterface::CheckDriver: No CHIF driver\n"
              "CChannelInterface::FindDevice: Pollux not found\n");
    // Nothing was installed because no device matched.
    EXPECT_FALSE(m_pServer->Machine().DriverInstalled());
}

TEST_F(SimPresenceTest, InstalledDriverIsUsedAndRemovedAgain) {
    PlaceInstaller();
    // Each generation gets a freshly started server and a fresh interface, so both rounds install
    // the driver from scratch.
    for (uint32_t generation : {1u, 2u}) {
        SCOPED_TRACE(generation);
        SetChannelDriverForTesting(nullptr);
        Start({{"channelDriver", {{"generation", generation}}}});
        CTestLog log;
        EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_READY);
        EXPECT_TRUE(
            log.Contains("CChannelInterface::CheckDriver: No CHIF driver\n"
                         "CChannelInterface::FindDevice: Found " +
                         std::string(PROCESSOR_ID) +
                         "\n"
                         "CChannelInterface::InitChannelDriver: Installing driver\n"))
            << log.Text();
        EXPECT_TRUE(log.Contains("CChannelInterface::CheckDriver: CHIF driver found\n"));
        EXPECT_TRUE(log.Contains("CChannelInterface::CheckDriver: Orla is alive\n"));
        // The stored hardware id is the instance id cut before its revision field.
        EXPECT_EQ(std::wstring(Interface().GetDeviceHardwareId()), L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B");
        EXPECT_TRUE(m_pServer->Machine().DriverLoaded());
        EXPECT_EQ(m_pServer->Machine().ServiceState("MrxCiDrv"), os::WIN_SERVICE_RUNNING);
        // The installer runs from its own directory, and the interface must return to the
        // directory it started in.
        EXPECT_EQ(fs::current_path(), m_Home);  // back from the installer's directory

        CTestLog removal;
        // Destroying the interface is what removes the driver it installed.
        m_pInterface.reset();
        EXPECT_EQ(removal.Text(),
                  "CChannelInterface::~CChannelInterface()\n"
                  "CChannelInterface::TerminateChannelDriver: Removing driver\n");
        EXPECT_FALSE(m_pServer->Machine().DriverLoaded());
        EXPECT_EQ(m_pServer->Machine().ServiceState("MrxCiDrv"), 0u);
        EXPECT_EQ(fs::current_path(), m_Home);
        // Torn down in the same order as TearDown before the next round's Start replaces them.
        m_pListener.reset();
        m_pServer.reset();
    }
}

TEST_F(SimPresenceTest, FailedInstallationLeavesNothingToRemove) {
    struct Case {
        const char* what;
        bool installer;
        json faults;
    } cases[] = {
        {"installer fails", true, {{"updateDriverError", 0xE0000203}}},
        {"no installer directory", false, json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the second case the directory from the first case has already been removed at the end
        // of that round.
        Start({{"faults", c.faults}});
        if (c.installer) PlaceInstaller();
        CTestLog log;
        EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_NO_DRIVER);
        EXPECT_TRUE(log.Contains("CChannelInterface::InitChannelDriver: Installing driver\n"));
        EXPECT_FALSE(log.Contains("CHIF driver found"));
        EXPECT_FALSE(m_pServer->Machine().DriverInstalled());
        EXPECT_EQ(fs::current_path(), m_Home);
        CTestLog removal;
        m_pInterface.reset();
        // The destructor logs only itself: with nothing installed there is nothing to remove.
        EXPECT_EQ(removal.Text(), "CChannelInterface::~CChannelInterface()\n");
        m_pListener.reset();
        m_pServer.reset();
        // remove_all on a missing path simply removes nothing, so this line is harmless in the
        // second round.
        fs::remove_all(m_Scratch.Native("amd64"));
    }
}

// The driver is already installed but the firmware never answers.
TEST_F(SimPresenceTest, DriverWithSilentFirmwareIsNotReinstalled) {
    Start({{"channelDriver", {{"installed", true}}}, {"faults", {{"silent", true}}}});
    PlaceInstaller();
    CTestLog log;
    EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_FIRMWARE_DEAD);
    EXPECT_TRUE(log.Contains("CChannelInterface::CheckDriver: Orla is dead\n"));
    // With a driver present, the interface reports dead firmware without searching for the device
    // or reinstalling.
    EXPECT_FALSE(log.Contains("FindDevice"));
    EXPECT_FALSE(log.Contains("Installing driver"));
    m_pInterface.reset();
    EXPECT_TRUE(m_pServer->Machine().DriverLoaded());  // not ours to remove
}

TEST_F(SimPresenceTest, InstanceIdsMatchByExactPrefix) {
    struct Case {
        const char* what;
        std::vector<std::string> ids;
        json faults;
        const char* found;  // the hardware id stored, or null
    } cases[] = {
        {"exactly the hardware id",
         {"PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A"},
         json::object(),
         "PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A"},
        {"hardware id and more",
         {OTHER_ID, "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01321F5B&REV_01\\5&1&0&00"},
         json::object(),
         "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01321F5B"},
        {"other letter case",
         {"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311f5b&REV_02\\4&2B8E0F2&0&00E0"},
         json::object(),
         nullptr},
        {"one character short", {"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5"}, json::object(), nullptr},
        {"another subsystem",
         {"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01331F5B&REV_02\\4&2B8E0F2&0&00E0"},
         json::object(),
         nullptr},
        {"unreadable id skipped",
         {PROCESSOR_ID, "PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C51F5A&REV_01\\3&1&0&00"},
         {{"instanceIdUnreadable", json::array({PROCESSOR_ID})}},
         "PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C51F5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json devices = json::array();
        for (const std::string& id : c.ids) devices.push_back({{"instanceId", id}});
        Start({{"devices", devices}, {"faults", c.faults}});
        CTestLog log;
        // No installer is placed: a found device ends at the missing directory.
        EXPECT_EQ(Interface().GetChannelStatus(), c.found ? CHANNEL_STATUS_NO_DRIVER : CHANNEL_STATUS_NO_DEVICE);
        // FindDevice runs a second time on the same interface, so a matching device is logged
        // twice.
        EXPECT_EQ(Interface().FindDevice(), c.found != nullptr);
        // When nothing matches, the stored hardware id is empty.
        EXPECT_EQ(CWString(Interface().GetDeviceHardwareId()).GetNarrow(), std::string(c.found ? c.found : ""));
        EXPECT_EQ(log.Contains("CChannelInterface::FindDevice: Pollux not found\n"), c.found == nullptr);
        if (c.found) {
            // In every matching case the last listed id is the one that matches, which is why the
            // full instance id of the last entry is counted here. In the unreadable-id case, the
            // matching PROCESSOR_ID is skipped and the second entry is found instead.
            EXPECT_EQ(log.Count("CChannelInterface::FindDevice: Found " + c.ids.back() + "\n"), 2u);
        }
        m_pInterface.reset();
        m_pListener.reset();
        m_pServer.reset();
    }
}

// Matching is case-sensitive, as the "other letter case" entry shows, so the table must hold only
// upper-case ids. Every entry must have the same length. For example, "PCI\" (4) + "VEN_1F5A" (8)
// + "&DEV_0C1E" (9) + "&SUBSYS_00C41F5A" (16) gives 37 characters.
TEST(HardwareIdTest, FiveIdsOfThirtySevenUpperCaseCharacters) {
    // This element count is right only while ORLA_HARDWARE_IDS is an array and not a pointer.
    ASSERT_EQ(sizeof ORLA_HARDWARE_IDS / sizeof ORLA_HARDWARE_IDS[0], 5u);
    for (const wchar_t* id : ORLA_HARDWARE_IDS) {
        const std::wstring text = id;
        EXPECT_EQ(text.size(), ORLA_HARDWARE_ID_LENGTH);
        EXPECT_EQ(text.rfind(L"PCI\\VEN_", 0), 0u);
        for (wchar_t c : text) EXPECT_FALSE(c >= L'a' && c <= L'z');
    }
}

}  // namespace

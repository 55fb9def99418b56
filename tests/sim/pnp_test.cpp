// The machine services through the real port: present devices, a driver
// installed from an INF with its files in the Windows directory, removal as
// the driver installer tool does it, re-enumeration, and their faults.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/device.h"
#include "os/local_socket.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "os/services.h"
#include "os/sim_wire.h"
#include "sim/wire/connection.h"
#include "sim/wire/in_process_server.h"
#include "sim/windows/pnp_machine.h"

namespace {

namespace fs = std::filesystem;

// The hardware ID every Install call offers by default; it must match the simulated device whose
// instance ID follows, or installation fails with WIN_ERROR_NO_SUCH_DEVINST as
// HardwareIdsThatMatchTheDevice shows.
constexpr const wchar_t* HARDWARE_ID = L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B";
// The instance ID under which the machine lists the device after a plain Start; Find compares
// against it exactly to get the device's current index.
constexpr const char* INSTANCE_ID = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0";
// A minimal package INF. The simulated installer reads the service name from its AddService line
// and names the driver file after it. It also copies the text unchanged into the Windows inf
// directory, and a test checks that copy byte for byte, CRLF line ends included.
const char INF_TEXT[] =
    "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n\r\n[Install.Services]\r\nAddService = MrxCiDrv, 0x00000002, "
    "Service_Inst ; the driver\r\n";

// Widens each char by its value, so the result is right only for ASCII text; every ID and path in
// these tests is ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Hands the installer the package path with backslash separators, as a Windows caller would give
// it, whatever separators the host's path uses.
std::wstring WindowsForm(const fs::path& path) {
    std::wstring text = Wide(path.string());
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
    }
    return text;
}

// Opened in binary mode so the CRLF line ends survive and the copy compares equal to INF_TEXT.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits, without sleeping, until a condition another thread brings about holds.
template <typename Condition>
bool Eventually(Condition condition) {
    // After ten seconds the wait gives up and returns false, so a condition that never comes true
    // fails the test instead of hanging it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Yields rather than sleeping, so the other thread gets the CPU and the condition is
        // checked again as soon as possible.
        std::this_thread::yield();
    }
    return true;
}

// Each test calls Start first. The paths below point into the state directory of the server Start
// created, so they change whenever a test starts a new server.
class PnpTest : public ::testing::Test {
protected:
    // The profile is JSON describing the machine's devices and faults; the empty object gives a
    // machine that has the device of INSTANCE_ID.
    void Start(const char* profile = "{}") {
        m_pServer.reset(new sim::CInProcessServer(profile));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
        // m_Windows is where the simulated machine keeps its Windows directory; m_Package is a
        // plain directory beside it that serves as the driver package.
        m_Windows = fs::path(m_pServer->StateDirectory()) / "windows";
        m_Package = fs::path(m_pServer->StateDirectory()) / "package";
        fs::create_directories(m_Package);
        // Every test starts with the default INF already in the package, so Install works without
        // further setup.
        WritePackage(INF_TEXT);
    }

    // Overwrites the package's one INF. The next Install copies whatever text is there, so changed
    // text counts as a new package.
    void WritePackage(const std::string& inf) { std::ofstream(m_Package / "MrxCiDrv.inf", std::ios::binary) << inf; }

    // Returns the installer's error code, 0 on success. When the caller passes no reboot flag, the
    // answer goes to a local. The flags default to 5, the value the passing installations use.
    uint32_t Install(const wchar_t* hardwareId = HARDWARE_ID, bool* reboot = nullptr, uint32_t flags = 5) {
        bool ignored = false;
        return os::UpdateDriverForPlugAndPlayDevices(hardwareId, WindowsForm(m_Package / "MrxCiDrv.inf").c_str(), flags,
                                                     reboot == nullptr ? &ignored : reboot);
    }

    // The index of a device in a fresh list of all present devices; -1 when absent.
    static int Find(os::CDeviceList* list, const std::string& instanceId) {
        // A null enumerator lists every present device, and reopening the list picks up removals
        // and re-enumerations made since it was last opened.
        EXPECT_EQ(0u, list->Open(nullptr));
        for (uint32_t i = 0; list->Exists(i); ++i) {
            std::wstring id;
            // A device whose instance ID cannot be read is passed over without ending the scan,
            // since Exists still answers for its position.
            if (list->GetInstanceId(i, 200, &id) == 0 && id == Wide(instanceId)) return static_cast<int>(i);
        }
        return -1;
    }

    // When the service is missing or marked for delete, the open error itself is returned, for
    // example WIN_ERROR_SERVICE_DOES_NOT_EXIST, and QueryState is never reached.
    static uint32_t ServiceState(const wchar_t* name, uint32_t* state) {
        os::CServiceHandle manager, service;
        EXPECT_EQ(0u, manager.OpenManager());
        uint32_t error = service.OpenService(manager, name);
        if (error != 0) return error;
        return service.QueryState(state);
    }

    // In these tests the channel device opens only while the installed driver runs, so it shows
    // whether an install, removal or re-enumeration left the driver loaded.
    static bool ChannelDeviceOpens() {
        os::COverlappedDevice device;
        return device.Open(L"\\\\.\\Global\\ORLACHIF", 5000) == 0;
    }

    std::unique_ptr<sim::CInProcessServer> m_pServer;
    fs::path m_Windows;
    fs::path m_Package;
};

TEST_F(PnpTest, ListsPresentDevicesByEnumerator) {
    Start(
        R"({"devices": [{"instanceId": "PCI\\VEN_1\\A"}, {"instanceId": "ACPI\\PNP0A08\\0"}, {"instanceId": "pci\\VEN_2\\B"}],
              "faults": {"instanceIdUnreadable": "pci\\VEN_2\\B"}})");
    os::CDeviceList list;
    // With the enumerator "PCI" the list holds the first device at index 0 and the lower-case
    // "pci" one at index 1 but not the ACPI device, so the enumerator is matched without regard to
    // case.
    ASSERT_EQ(0u, list.Open(L"PCI"));
    std::wstring id;
    EXPECT_EQ(0u, list.GetInstanceId(0, 200, &id));
    EXPECT_EQ(L"PCI\\VEN_1\\A", id);
    // The profile's fault makes the instance ID of the second listed device unreadable.
    EXPECT_EQ(os::WIN_ERROR_INVALID_DATA, list.GetInstanceId(1, 200, &id));
    EXPECT_FALSE(list.Exists(2));
    // Unreadable, the device still answers by position.
    std::wstring service;
    EXPECT_EQ(os::WIN_ERROR_INVALID_DATA, list.GetServiceName(1, 520, &service));

    // Opened again without an enumerator, the list takes in the ACPI device too, so there are
    // three entries, at 0, 1 and 2.
    ASSERT_EQ(0u, list.Open(nullptr));
    EXPECT_TRUE(list.Exists(2));
    EXPECT_FALSE(list.Exists(3));
}

TEST_F(PnpTest, InstallingPutsTheFilesInTheWindowsDirectoryAndLoadsTheDriver) {
    Start();
    // Before the installation nothing answers on the channel device.
    EXPECT_FALSE(ChannelDeviceOpens());
    // Set to true first, so the false seen below can only have been written by Install.
    bool reboot = true;
    ASSERT_EQ(0u, Install(HARDWARE_ID, &reboot));
    EXPECT_FALSE(reboot);

    // The first installation takes the name oem0.inf and gets a .PNF file beside it.
    EXPECT_EQ(INF_TEXT, ReadAll(m_Windows / "inf" / "oem0.inf"));
    EXPECT_TRUE(fs::exists(m_Windows / "inf" / "oem0.PNF"));
    // The driver file is named after the service that the INF's AddService line gives.
    EXPECT_TRUE(fs::exists(m_Windows / "system32" / "drivers" / "MrxCiDrv.sys"));
    uint32_t state = 0;
    EXPECT_EQ(0u, ServiceState(L"MrxCiDrv", &state));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, state);

    os::CDeviceList list;
    int index = Find(&list, INSTANCE_ID);
    ASSERT_GE(index, 0);
    std::wstring text;
    EXPECT_EQ(0u, list.GetServiceName(static_cast<uint32_t>(index), 520, &text));
    EXPECT_EQ(L"MrxCiDrv", text);
    // The return value is not checked; only the text it leaves matters here.
    list.GetDriverInfPath(static_cast<uint32_t>(index), 520, &text);
    EXPECT_EQ(L"oem0.inf", text);
    EXPECT_TRUE(ChannelDeviceOpens());
    EXPECT_TRUE(m_pServer->Machine().DriverInstalled());

    // The same package again keeps its name; another one gets the next.
    ASSERT_EQ(0u, Install());
    EXPECT_FALSE(fs::exists(m_Windows / "inf" / "oem1.inf"));
    // Appending a comment line makes the text differ, so the installer treats it as a new package
    // and names it oem1.inf, which the machine then reports as the driver's INF.
    WritePackage(std::string(INF_TEXT) + "; revised\r\n");
    ASSERT_EQ(0u, Install());
    EXPECT_TRUE(fs::exists(m_Windows / "inf" / "oem1.inf"));
    EXPECT_EQ("oem1.inf", m_pServer->Machine().DriverInf());
}

TEST_F(PnpTest, HardwareIdsThatMatchTheDevice) {
    struct Case {
        const wchar_t* hardwareId;
        uint32_t error;
    };
    // The full ID, the ID with the revision, the ID cut to vendor and device, and the lower-case
    // form all match. An ID cut one character short inside its last field matches nothing, and
    // neither does another vendor's ID.
    const Case cases[] = {
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B", 0},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02", 0},
        {L"PCI\\VEN_1F5B&DEV_2D3E", 0},
        {L"pci\\ven_1f5b&dev_2d3e&subsys_01311f5b", 0},
        {L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5", os::WIN_ERROR_NO_SUCH_DEVINST},
        {L"PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A", os::WIN_ERROR_NO_SUCH_DEVINST},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh server, so no installation from an earlier case is in place.
        Start();
        EXPECT_EQ(c.error, Install(c.hardwareId)) << c.hardwareId;
        EXPECT_EQ(c.error == 0, m_pServer->Machine().DriverLoaded()) << c.hardwareId;
        // Reset here so the old server is gone before Start builds the next one; the reset inside
        // Start would build the new server before destroying the old.
        m_pServer.reset();
    }
}

TEST_F(PnpTest, FailedInstallationsChangeNothing) {
    struct Case {
        const char* what;
        const char* profile;
        bool removePackage;
        uint32_t flags;
        uint32_t error;
    };
    // The first case deletes the package INF, the second passes flags 0x100, and the third makes
    // the installer return the code given in the profile. Each case must fail with its error and
    // leave no driver, no copied INF and no service behind.
    const Case cases[] = {
        {"missing INF", "{}", true, 5, os::WIN_ERROR_FILE_NOT_FOUND},
        {"unknown flag", "{}", false, 0x100, 1004},
        {"installer fault", R"({"faults": {"updateDriverError": "0xE0000219"}})", false, 5, 0xE0000219},
    };
    for (const Case& c : cases) {
        Start(c.profile);
        if (c.removePackage) fs::remove(m_Package / "MrxCiDrv.inf");
        EXPECT_EQ(c.error, Install(HARDWARE_ID, nullptr, c.flags)) << c.what;
        EXPECT_FALSE(m_pServer->Machine().DriverInstalled()) << c.what;
        // No file at all is left in the inf directory.
        EXPECT_TRUE(fs::is_empty(m_Windows / "inf")) << c.what;
        uint32_t state = 0;
        EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, ServiceState(L"MrxCiDrv", &state)) << c.what;
        m_pServer.reset();
    }
}

TEST_F(PnpTest, AnInstallationMayAskForARestart) {
    // The fault makes a successful installation report that a restart is needed.
    Start(R"({"faults": {"updateDriverNeedsReboot": true}})");
    // Set to false first, so the true can only come from Install.
    bool reboot = false;
    EXPECT_EQ(0u, Install(HARDWARE_ID, &reboot));
    EXPECT_TRUE(reboot);
}

TEST_F(PnpTest, RemovalAsTheInstallerToolDoesIt) {
    // Takes the removal steps in their order: remove the device, delete the now stopped service,
    // uninstall the OEM INF, then re-enumerate the parent node.
    Start();
    ASSERT_EQ(0u, Install());
    os::CDeviceList list;
    int index = Find(&list, INSTANCE_ID);
    ASSERT_GE(index, 0);
    uint32_t parent = 0;
    ASSERT_TRUE(os::GetParentDeviceNode(Wide(INSTANCE_ID).c_str(), &parent));
    // The device hangs under node 1, and that node is re-enumerated at the end.
    EXPECT_EQ(1u, parent);
    // Set to true, so the false can only come from RemoveDevice.
    bool restart = true;
    ASSERT_EQ(0u, list.RemoveDevice(static_cast<uint32_t>(index), &restart));
    EXPECT_FALSE(restart);
    EXPECT_FALSE(m_pServer->Machine().DevicePresent(INSTANCE_ID));
    EXPECT_FALSE(ChannelDeviceOpens());

    os::CServiceHandle manager, service;
    ASSERT_EQ(0u, manager.OpenManager());
    ASSERT_EQ(0u, service.OpenService(manager, L"MrxCiDrv"));
    uint32_t state = 0;
    ASSERT_EQ(0u, service.QueryState(&state));
    // Removing the device stops the service but leaves it registered until Delete.
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, state);
    EXPECT_EQ(0u, service.Delete());
    EXPECT_FALSE(m_pServer->Machine().DriverInstalled());

    bool available = false;
    // With the device gone, the INF is bound to nothing and can be uninstalled; available reports
    // true.
    EXPECT_TRUE(os::UninstallOemInf(L"oem0.inf", &available));
    EXPECT_TRUE(available);
    EXPECT_FALSE(fs::exists(m_Windows / "inf" / "oem0.inf"));
    EXPECT_FALSE(fs::exists(m_Windows / "inf" / "oem0.PNF"));

    // A removed device has no parent node until its parent is re-enumerated.
    EXPECT_FALSE(os::GetParentDeviceNode(Wide(INSTANCE_ID).c_str(), &parent));
    // Re-enumerating node 1 brings the device back with no driver bound, so its service name
    // cannot be read and the channel stays closed.
    ASSERT_TRUE(os::ReenumerateDeviceNode(1));
    index = Find(&list, INSTANCE_ID);
    ASSERT_GE(index, 0);
    std::wstring text;
    EXPECT_EQ(os::WIN_ERROR_INVALID_DATA, list.GetServiceName(static_cast<uint32_t>(index), 520, &text));
    EXPECT_FALSE(ChannelDeviceOpens());
    // An unknown node number cannot be re-enumerated.
    EXPECT_FALSE(os::ReenumerateDeviceNode(77));
}

TEST_F(PnpTest, RemovalFaults) {
    // The profile makes removal ask for a restart and makes uninstalling report the INF as
    // missing. The test switches the second fault off and on around its calls.
    Start(R"({"faults": {"removeNeedsRestart": true, "uninstallOemInfMissing": true}})");
    ASSERT_EQ(0u, Install());
    bool available = true;
    // Still bound to the present device: not to be uninstalled.
    ASSERT_TRUE(m_pServer->Machine().SetFault("uninstallOemInfMissing", false, nullptr));
    EXPECT_FALSE(os::UninstallOemInf(L"oem0.inf", &available));
    EXPECT_TRUE(available);
    ASSERT_TRUE(m_pServer->Machine().SetFault("uninstallOemInfMissing", true, nullptr));

    os::CDeviceList list;
    int index = Find(&list, INSTANCE_ID);
    ASSERT_GE(index, 0);
    bool restart = false;
    ASSERT_EQ(0u, list.RemoveDevice(static_cast<uint32_t>(index), &restart));
    EXPECT_TRUE(restart);
    // With the fault on again, uninstalling fails and reports available as false, and the INF file
    // stays in place.
    EXPECT_FALSE(os::UninstallOemInf(L"oem0.inf", &available));
    EXPECT_FALSE(available);
    EXPECT_TRUE(fs::exists(m_Windows / "inf" / "oem0.inf"));

    ASSERT_TRUE(m_pServer->Machine().SetFault("uninstallOemInfMissing", false, nullptr));
    // With no fault set, a name reaching out of the inf directory, an unknown oem name and an
    // empty name are each refused.
    for (const wchar_t* name : {L"..\\..\\profile.json", L"oem9.inf", L""}) {
        EXPECT_FALSE(os::UninstallOemInf(name, &available)) << name;
    }
    // The profile.json that the first name points at, in the state directory, is still there after
    // the refusals.
    EXPECT_TRUE(fs::exists(fs::path(m_pServer->StateDirectory()) / "profile.json"));
}

TEST_F(PnpTest, ARunningServiceIsDeletedOnceItStops) {
    Start();
    ASSERT_EQ(0u, Install());
    os::CServiceHandle manager, service;
    ASSERT_EQ(0u, manager.OpenManager());
    ASSERT_EQ(0u, service.OpenService(manager, L"MrxCiDrv"));
    // Deleting a running service succeeds but only marks it: opening it again fails as marked for
    // delete, and the driver keeps running until RemoveDevice stops it.
    EXPECT_EQ(0u, service.Delete());
    os::CServiceHandle again;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_MARKED_FOR_DELETE, again.OpenService(manager, L"MrxCiDrv"));
    EXPECT_TRUE(m_pServer->Machine().DriverLoaded());

    os::CDeviceList list;
    int index = Find(&list, INSTANCE_ID);
    bool restart = false;
    ASSERT_EQ(0u, list.RemoveDevice(static_cast<uint32_t>(index), &restart));
    // Once removal has stopped the driver, the marked service is gone altogether.
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, again.OpenService(manager, L"MrxCiDrv"));
    EXPECT_FALSE(m_pServer->Machine().DriverInstalled());
}

TEST_F(PnpTest, AHangingInstallerLetsTheRestOfTheMachineGoOn) {
    Start(R"({"faults": {"updateDriverHangs": true}})");
    // Preset to a value that a successful Install does not return, so the 0 checked below can only
    // come from the finished thread.
    uint32_t result = 0xFFFFFFFF;
    std::thread installer([&] { result = Install(); });
    // The hung call shows in the machine's count of waiting requests once it arrives. Meanwhile
    // other calls, such as DriverInstalled, are still answered.
    ASSERT_TRUE(Eventually([&] { return m_pServer->Machine().WaitingRequests() == 1; }));
    EXPECT_FALSE(m_pServer->Machine().DriverInstalled());
    // Clearing the fault releases the waiting request, so the installation finishes and the join
    // returns.
    ASSERT_TRUE(m_pServer->Machine().SetFault("updateDriverHangs", false, nullptr));
    installer.join();
    EXPECT_EQ(0u, result);
    EXPECT_TRUE(m_pServer->Machine().DriverInstalled());
}

TEST_F(PnpTest, AHangingInstallerGivesUpWhenItsClientGoes) {
    Start(R"({"faults": {"updateDriverHangs": true}})");
    // A socket pair lets the test close the client's end while its UpdateDriver request hangs; the
    // serving thread must then drop the request and return.
    os::CLocalSocket serverEnd, clientEnd;
    ASSERT_TRUE(os::CreateSocketPair(&serverEnd, &clientEnd));
    sim::CMachine* machine = &m_pServer->Machine();
    std::thread serving([machine](os::CLocalSocket socket) { sim::ServeConnection(machine, std::move(socket)); },
                        std::move(serverEnd));
    // The request body is an opcode, the hardware ID, the INF path and the flags, in that order.
    os::simwire::CWireWriter request;
    request.U16(static_cast<uint16_t>(os::simwire::Op::UpdateDriver));
    request.Text("PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B");
    request.Text((m_Package / "MrxCiDrv.inf").string());
    request.U32(5);
    uint32_t size = static_cast<uint32_t>(request.Data().size());
    // The frame starts with the body's length as four raw bytes in host order, followed by the
    // body.
    ASSERT_TRUE(clientEnd.SendAll(&size, 4));
    ASSERT_TRUE(clientEnd.SendAll(request.Data().data(), size));
    ASSERT_TRUE(Eventually([&] { return machine->WaitingRequests() == 1; }));
    // Closing the client's end is what makes the serving thread give up the hanging request and
    // return.
    clientEnd.Close();
    serving.join();
    EXPECT_EQ(0u, machine->WaitingRequests());
    // Cleared later, the abandoned installation does not happen.
    machine->ClearFaults();
    EXPECT_FALSE(machine->DriverInstalled());
}

TEST(InfServiceNameTest, ReadsTheAddServiceLine) {
    struct Case {
        std::string inf;
        std::string service;
    };
    // Little-endian UTF-16 text: the FF FE byte order mark, then each ASCII character followed by
    // a zero byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[S]\r\nAddService=Wide,2,x\r\n")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    // AddService may be spaced out, written in any case, quoted, followed by a comment, or encoded
    // in UTF-16. A commented-out AddService line gives an empty name.
    const Case cases[] = {
        {"[S]\nAddService = MrxCiDrv, 0x2, Inst\n", "MrxCiDrv"},
        {"[S]\r\n  addservice=\"Quoted\" ,2,Inst ; note\r\n", "Quoted"},
        {"; AddService = Commented, 2\n[S]\nCopyFiles = x\n", ""},
        {utf16, "Wide"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.service, sim::InfServiceName(c.inf)) << c.inf;
}

TEST_F(PnpTest, TheInfNamesTheService) {
    Start();
    // The service name, and with it the driver file's name, follows the INF.
    WritePackage("[S]\r\nAddService = OrlaChif, 0x2, Inst\r\n");
    ASSERT_EQ(0u, Install());
    EXPECT_EQ("OrlaChif", m_pServer->Machine().DriverService());
    EXPECT_TRUE(fs::exists(m_Windows / "system32" / "drivers" / "OrlaChif.sys"));
    WritePackage("[S]\r\nAddService = ..\\..\\evil, 0x2, Inst\r\n");
    // A service name with path parts in it is refused as a syntax error.
    EXPECT_EQ(sim::PNP_ERROR_GENERAL_SYNTAX, Install());
}

}  // namespace

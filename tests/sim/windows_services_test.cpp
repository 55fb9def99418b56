// The Windows machine services through the real port: the service control
// manager's states, faults and database lock, the registry with its access
// lists, drive types, privileges and restarts, and what survives a restart
// of the server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/firmware_table.h"
#include "os/registry.h"
#include "os/services.h"
#include "os/system_control.h"
#include "sim/wire/in_process_server.h"
#include "sim/windows/windows_services.h"

namespace {

namespace fs = std::filesystem;

// SERVICE_KEY is a path under HKLM, passed straight to the machine's registry by KeyExists and
// Dword.
constexpr const wchar_t* SERVICE = L"mrxsysio";
constexpr const char* SERVICE_KEY = "System\\CurrentControlSet\\Services\\mrxsysio";
constexpr const char* EVENT_LOG_KEY = "System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio";

// Widens each byte to one wchar_t, turns slashes into backslashes and adds "C:". For example,
// /tmp/s/a.sys becomes C:\tmp\s\a.sys.
std::wstring WindowsForm(const fs::path& path) {
    std::string text = path.string();
    std::wstring wide(text.begin(), text.end());
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return L"C:" + wide;
}

class WindowsServicesTest : public ::testing::Test {
protected:
    // The state directory is fixed once per test. Every later Start reopens this same directory,
    // which is how saved state carries across restarts.
    WindowsServicesTest() {
        std::random_device random;
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-win-" + std::to_string(random()) + std::to_string(random()));
    }
    ~WindowsServicesTest() override {
        // The server goes first, so nothing is still using the directory when it is removed.
        m_pServer.reset();
        std::error_code ignored;
        fs::remove_all(m_State, ignored);
    }

    // Reopens the server on m_State with the given profile. An empty string is passed through
    // unchanged to the new server, and the tests below show it keeping the saved profile. The
    // driver image file is written again after each start.
    void Start(const std::string& profile = "{}") {
        // The old server is torn down before the new one is made, so two servers never hold
        // m_State at once.
        m_pServer.reset();
        m_pServer.reset(new sim::CInProcessServer(profile, m_State.string()));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
        fs::create_directories(m_State / "package");
        m_Image = m_State / "package" / "mrxsysio64.sys";
        std::ofstream(m_Image, std::ios::binary) << "driver";
    }

    sim::CMachine& Machine() { return m_pServer->Machine(); }

    // Creates the driver's service as the installation does; 0 or the error.
    uint32_t Create(const wchar_t* name = SERVICE, const std::wstring& image = std::wstring()) {
        // Opens the service manager, then creates a kernel driver service. An empty image means
        // the test's own image file in Windows form. Returns the Windows error code, or 0.
        os::CServiceHandle manager, service;
        EXPECT_EQ(0u, manager.OpenManager());
        std::wstring path = image.empty() ? WindowsForm(m_Image) : image;
        return manager.CreateKernelDriver(name, L"Tolvex General System I/O Driver", path.c_str(), &service);
    }

    static uint32_t Open(os::CServiceHandle* service, const wchar_t* name = SERVICE) {
        os::CServiceHandle manager;
        EXPECT_EQ(0u, manager.OpenManager());
        return service->OpenService(manager, name);
    }

    // A failed open returns 0 without failing the test. Each call is one state query, and the
    // pending-state faults below count these queries.
    static uint32_t State(const wchar_t* name = SERVICE) {
        os::CServiceHandle service;
        if (Open(&service, name) != 0) return 0;
        uint32_t state = 0;
        EXPECT_EQ(0u, service.QueryState(&state));
        return state;
    }

    bool KeyExists(const std::string& path) {
        bool exists = false;
        Machine().WithWindowsServices(
            [&](sim::CWindowsServices& windows) { exists = windows.Registry().Exists(0, path); });
        return exists;
    }

    uint32_t Dword(const std::string& path, const std::string& name) {
        // 0xDEADBEEF stays in place if the value is missing, so a missing value cannot pass for
        // zero.
        uint32_t value = 0xDEADBEEF;
        Machine().WithWindowsServices(
            [&](sim::CWindowsServices& windows) { windows.Registry().Dword(0, path, name, &value); });
        return value;
    }

    fs::path m_State;
    fs::path m_Image;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
};

TEST_F(WindowsServicesTest, AServiceIsCreatedStartedStoppedAndDeletedWithItsKey) {
    Start();
    os::CServiceHandle service;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, Open(&service));
    EXPECT_FALSE(KeyExists(SERVICE_KEY));

    ASSERT_EQ(0u, Create());
    EXPECT_EQ(1073u, Create());  // it exists
    // The new key holds Start 3 and Type 1.
    EXPECT_EQ(3u, Dword(SERVICE_KEY, "Start"));
    EXPECT_EQ(1u, Dword(SERVICE_KEY, "Type"));
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, State());

    ASSERT_EQ(0u, Open(&service));
    uint32_t state = 0;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_NOT_ACTIVE, service.Stop(&state));
    ASSERT_EQ(0u, service.Start());
    EXPECT_EQ(1056u, service.Start());  // already running
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());
    std::string image;
    Machine().WithWindowsServices(
        [&](sim::CWindowsServices& windows) { EXPECT_TRUE(windows.ServiceRunning("MRXSYSIO", &image)); });
    std::wstring expected = WindowsForm(m_Image);
    EXPECT_EQ(image, std::string(expected.begin(), expected.end()));

    ASSERT_EQ(0u, service.Stop(&state));
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, state);
    ASSERT_EQ(0u, service.Delete());
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, Open(&service));
    EXPECT_FALSE(KeyExists(SERVICE_KEY));
}

TEST_F(WindowsServicesTest, AStartNeedsTheImageFileAndAnEnabledService) {
    Start();
    struct Case {
        const char* what;
        std::wstring image;
        uint32_t startValue;  // the registry's "Start"
        uint32_t expected;
    } cases[] = {
        {"the file exists", WindowsForm(m_Image), 3, 0},
        {"another drive letter maps to the same files", L"N:" + WindowsForm(m_Image).substr(2), 3, 0},
        {"no such file", WindowsForm(m_State / "package" / "missing.sys"), 3, os::WIN_ERROR_FILE_NOT_FOUND},
        {"a share has no files here", L"\\\\server\\share\\mrxsysio64.sys", 3, os::WIN_ERROR_FILE_NOT_FOUND},
        {"disabled", WindowsForm(m_Image), 4, 1058},
    };
    // Each case creates, starts, stops and deletes the service, so the next case can reuse the
    // name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0u, Create(SERVICE, c.image));
        Machine().WithWindowsServices([&](sim::CWindowsServices& windows) {
            windows.Registry().SetDword(0, SERVICE_KEY, "Start", c.startValue);
        });
        os::CServiceHandle service;
        ASSERT_EQ(0u, Open(&service));
        EXPECT_EQ(c.expected, service.Start());
        EXPECT_EQ(c.expected == 0 ? os::WIN_SERVICE_RUNNING : os::WIN_SERVICE_STOPPED, State());
        uint32_t state = 0;
        // The result is not checked, because in the failing cases the service never ran.
        service.Stop(&state);
        ASSERT_EQ(0u, service.Delete());
    }
}

TEST_F(WindowsServicesTest, DeletingARunningServiceMarksItUntilItStops) {
    Start();
    ASSERT_EQ(0u, Create());
    os::CServiceHandle service;
    ASSERT_EQ(0u, Open(&service));
    ASSERT_EQ(0u, service.Start());
    // Deleting a running service succeeds but only marks it. A second delete, an open or a create
    // under the name each report the mark, and the key stays.
    ASSERT_EQ(0u, service.Delete());
    EXPECT_EQ(os::WIN_ERROR_SERVICE_MARKED_FOR_DELETE, service.Delete());
    os::CServiceHandle again;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_MARKED_FOR_DELETE, Open(&again));
    EXPECT_EQ(os::WIN_ERROR_SERVICE_MARKED_FOR_DELETE, Create());
    EXPECT_TRUE(KeyExists(SERVICE_KEY));
    uint32_t state = 0;
    EXPECT_EQ(0u, service.QueryState(&state));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, state);

    ASSERT_EQ(0u, service.Stop(&state));
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, state);
    // Stopping a marked service removes it and its key.
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, Open(&again));
    EXPECT_FALSE(KeyExists(SERVICE_KEY));
    EXPECT_EQ(0u, Create());  // the name is free again
}

TEST_F(WindowsServicesTest, PendingStatesLastTheirQueriesAndRefusedStopsKeepTheService) {
    // The start-pending fault lasts three state queries and the stop-pending fault lasts two. The
    // stop refusal names a different service, so it does not apply here.
    Start(R"({"faults": {"serviceStartPending": 3, "serviceStopPending": 2, "serviceStopRefused": ["other"]}})");
    ASSERT_EQ(0u, Create());
    os::CServiceHandle service;
    ASSERT_EQ(0u, Open(&service));
    ASSERT_EQ(0u, service.Start());
    // The three queries use up the start-pending fault. The fourth and fifth report running.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(os::WIN_SERVICE_START_PENDING, State()) << i;
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());

    uint32_t state = 0;
    ASSERT_EQ(0u, service.Stop(&state));
    // The stop succeeds but leaves the service stop-pending. The Start in between is refused
    // without changing the state, and the third query after the stop finds it stopped.
    EXPECT_EQ(os::WIN_SERVICE_STOP_PENDING, state);
    EXPECT_EQ(1061u, service.Start());  // cannot accept the control while stopping
    EXPECT_EQ(os::WIN_SERVICE_STOP_PENDING, State());
    EXPECT_EQ(os::WIN_SERVICE_STOP_PENDING, State());
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, State());

    // The faults were used up: the next start and stop are immediate.
    ASSERT_EQ(0u, service.Start());
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());
    // The refusal list now names the service in other capitals, and it matches. Stop returns 1052
    // and the service keeps running.
    Machine().SetFault("serviceStopRefused", nlohmann::json::array({"MrxSysIo"}), nullptr);
    EXPECT_EQ(1052u, service.Stop(&state));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, state);
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());
}

TEST_F(WindowsServicesTest, TheDatabaseLockIsRefusedWhileAnotherProcessHoldsIt) {
    // The fault refuses the first two attempts. The third succeeds.
    Start(R"({"faults": {"serviceDatabaseLocked": 2}})");
    os::CServiceHandle manager;
    ASSERT_EQ(0u, manager.OpenManager());
    os::CServiceDatabaseLock lock;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, lock.Acquire(manager));
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, lock.Acquire(manager));
    EXPECT_FALSE(lock.IsHeld());
    ASSERT_EQ(0u, lock.Acquire(manager));
    EXPECT_TRUE(lock.IsHeld());

    os::CServiceDatabaseLock second;
    // A second lock object in the same client is refused while the first one holds the lock.
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, second.Acquire(manager));
    EXPECT_EQ(0u, lock.Release());
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(0u, lock.Release());  // not held: nothing to do
    ASSERT_EQ(0u, second.Acquire(manager));

    // A process that ends takes its lock with it.
    ASSERT_TRUE(m_pServer->Reconnect());
    EXPECT_EQ(0u, second.Release());
    ASSERT_EQ(0u, lock.Acquire(manager));

    // Another process's lock holds up starts, not creation.
    EXPECT_EQ(0u, lock.Release());
    uint64_t other = 0;
    Machine().WithWindowsServices(
        [&](sim::CWindowsServices& windows) { EXPECT_EQ(0u, windows.LockDatabase(999, &other)); });
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, lock.Acquire(manager));
    // The lock held under id 999 does not stop Create, but it refuses Start until that holder
    // disconnects.
    ASSERT_EQ(0u, Create());
    os::CServiceHandle service;
    ASSERT_EQ(0u, Open(&service));
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, service.Start());
    Machine().WithWindowsServices([&](sim::CWindowsServices& windows) { windows.Disconnect(999); });
    EXPECT_EQ(0u, service.Start());
}

TEST_F(WindowsServicesTest, RegistryKeysAreCreatedListedAndDeletedDeepestFirst) {
    Start();
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    // A null or empty machine name connects, as the next test shows. "\\ELSEWHERE" is refused with
    // 53.
    EXPECT_EQ(53u, os::CRegistryKey().Connect(L"\\\\ELSEWHERE", os::RegistryRoot::LocalMachine));

    os::CRegistryKey key;
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(root, L"Software\\KestrelTest", os::WIN_KEY_ALL_ACCESS));
    ASSERT_EQ(0u, key.Create(root, L"Software\\KestrelTest"));
    // "beta\\inner" creates both beta and its child in one call.
    for (const wchar_t* name : {L"zeta", L"Alpha", L"beta\\inner"}) {
        os::CRegistryKey child;
        ASSERT_EQ(0u, child.Create(key, name));
    }
    EXPECT_EQ(0u, key.SetDword(L"Start", 4));
    // Value names match without regard to case, so "start" finds "Start".
    EXPECT_EQ(4u, Dword("Software\\KestrelTest", "start"));

    // Listed by name without regard to case, as Windows lists them.
    std::vector<std::wstring> names;
    std::wstring name;
    uint32_t index = 0;
    uint32_t error = 0;
    while ((error = key.EnumerateSubkey(index++, 260, &name)) == 0) names.push_back(name);
    EXPECT_EQ(os::WIN_ERROR_NO_MORE_ITEMS, error);
    // Only direct children are listed, so "inner" is missing.
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"beta", L"zeta"}), names);
    EXPECT_EQ(os::WIN_ERROR_MORE_DATA, key.EnumerateSubkey(0, 5, &name));  // "Alpha" and its NUL need 6

    // A key with subkeys stays; the deepest goes first.
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, root.DeleteSubkey(L"Software\\KestrelTest"));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.DeleteSubkey(L"beta"));
    // Subkey paths also match without regard to case, so "BETA\\Inner" finds beta's child.
    EXPECT_EQ(0u, key.DeleteSubkey(L"BETA\\Inner"));
    EXPECT_EQ(0u, key.DeleteSubkey(L"beta"));
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.DeleteSubkey(L"beta"));
    EXPECT_EQ(0u, key.DeleteSubkey(L"alpha"));
    EXPECT_EQ(0u, key.DeleteSubkey(L"zeta"));
    EXPECT_EQ(0u, root.DeleteSubkey(L"Software\\KestrelTest"));
    EXPECT_FALSE(KeyExists("Software\\KestrelTest"));

    // What is asked of a key deleted behind its back.
    EXPECT_EQ(1018u, key.SetDword(L"Start", 1));
    EXPECT_EQ(1018u, key.EnumerateSubkey(0, 260, &name));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, root.DeleteSubkey(L""));  // a root stays
}

TEST_F(WindowsServicesTest, AKeyOpensWithTheRightsItWasAskedFor) {
    Start(R"({"registry": {"HKLM\\Software\\Vendor": {"Value": 1}}})");
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(L"", os::RegistryRoot::LocalMachine));
    os::CRegistryKey key;
    // The path matches in any case. This access mask does not let values be written, so SetDword
    // is refused and the value stays 1.
    ASSERT_EQ(0u, key.Open(root, L"software\\vendor", os::WIN_KEY_READ_WRITE_DAC));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.SetDword(L"Value", 2));
    EXPECT_EQ(1u, Dword("Software\\Vendor", "Value"));
    std::wstring name;
    // Vendor has no subkeys, so index 0 already ends the listing.
    EXPECT_EQ(os::WIN_ERROR_NO_MORE_ITEMS, key.EnumerateSubkey(0, 260, &name));
    ASSERT_EQ(0u, key.Open(root, L"Software\\Vendor", 0x20019));  // KEY_READ: no WRITE_DAC
    // Changing the access list needs WRITE_DAC.
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.SetNullAccessList());
    // A failed open leaves the key as it was.
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(root, L"Software\\Missing", os::WIN_KEY_ALL_ACCESS));
    // The key still refers to Vendor, so the size query below works on it.
    EXPECT_TRUE(key.IsOpen());
    uint32_t size = 0;
    EXPECT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecuritySize(&size));
    // Other roots are trees of their own.
    os::CRegistryKey user;
    ASSERT_EQ(0u, user.Connect(nullptr, os::RegistryRoot::CurrentUser));
    // The CurrentUser tree lacks the key that the profile put under HKLM.
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(user, L"Software\\Vendor", os::WIN_KEY_ALL_ACCESS));
}

TEST_F(WindowsServicesTest, AProtectedKeyIsDeletedOnlyAfterItsAccessListWasOpened) {
    // Each "\\\\" in the C++ literal is two backslashes in the JSON text and one in the parsed
    // key. The fault names the key with the long root name and a capitalised leaf, and it still
    // matches.
    Start(
        std::string(R"({"registry": {")") + "HKLM\\\\" +
        "System\\\\CurrentControlSet\\\\Services\\\\EventLog\\\\System\\\\mrxsysio" +
        R"(": {"TypesSupported": 7}}, "faults": {"registryDeleteDenied": ["HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\EventLog\\System\\MRXSYSIO"]}})");
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED,
              root.DeleteSubkey(L"System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio"));

    os::CRegistryKey key;
    ASSERT_EQ(0u, key.Open(root, L"System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio",
                           os::WIN_KEY_READ_WRITE_DAC));
    uint32_t size = 0;
    // The needed size comes back with WIN_ERROR_INSUFFICIENT_BUFFER. At least 28 bytes are needed
    // for the byte read at descriptor[28].
    ASSERT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecuritySize(&size));
    ASSERT_GE(size, 28u);
    std::vector<uint8_t> descriptor(size);
    EXPECT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecurity(descriptor.data(), size - 1));
    ASSERT_EQ(0u, key.GetSecurity(descriptor.data(), size));
    // This is a self-relative descriptor. Byte 2 holds the low control flags, where 0x04 means an
    // access list is present. Bytes 16 to 19 give the access list's offset, and the list's 8-byte
    // header starts at 20.
    EXPECT_EQ(1u, descriptor[0]);         // revision
    EXPECT_NE(0u, descriptor[2] & 0x04);  // an access list is present
    EXPECT_NE(0u, descriptor[16]);        // and it is not null
    EXPECT_EQ(1u, descriptor[20 + 8]);    // its first entry denies (deletion)

    ASSERT_EQ(0u, key.SetNullAccessList());
    ASSERT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecuritySize(&size));
    // The buffer is filled with 0xFF, so the zero at byte 16 must come from GetSecurity.
    descriptor.assign(size, 0xFF);
    ASSERT_EQ(0u, key.GetSecurity(descriptor.data(), size));
    EXPECT_NE(0u, descriptor[2] & 0x04);
    EXPECT_EQ(0u, descriptor[16]);  // present and null: anyone may do anything

    EXPECT_EQ(0u, root.DeleteSubkey(L"System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio"));
    // A key made anew under that name has the original access list again.
    os::CRegistryKey made;
    // The delete-denied fault follows the name, not the key that was removed.
    ASSERT_EQ(0u, made.Create(root, L"System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio"));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED,
              root.DeleteSubkey(L"System\\CurrentControlSet\\Services\\EventLog\\System\\mrxsysio"));
}

TEST_F(WindowsServicesTest, DriveTypesComeFromTheProfile) {
    // Drive names are accepted in lower case and with or without a colon. "none" removes a drive.
    Start(R"({"drives": {"n": "remote", "D:": "cdrom", "E": "none"}})");
    struct Case {
        const wchar_t* root;
        os::DriveType expected;
    } cases[] = {
        {L"C:\\", os::DriveType::Fixed},
        {L"c:", os::DriveType::Fixed},
        {nullptr, os::DriveType::Fixed},
        {L"N:\\", os::DriveType::Remote},
        {L"D:/", os::DriveType::CdRom},
        {L"E:\\", os::DriveType::NoRootDir},
        {L"Q:\\", os::DriveType::NoRootDir},
        {L"C:\\Windows\\", os::DriveType::NoRootDir},
        {L"\\\\server\\share\\", os::DriveType::NoRootDir},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, os::GetDriveType(c.root)) << (c.root != nullptr ? c.root : L"(null)");
    }
    // A profile given to Start replaces the drives wholesale. After the next start N: is gone.
    Start(R"({"drives": {"C": "remote"}})");
    EXPECT_EQ(os::DriveType::Remote, os::GetDriveType(L"C:\\"));
    // A drive taken away stays away in the profile the server saved.
    Start(R"({"drives": {"C": "none"}})");
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"C:\\"));
    // The empty profile keeps the saved one, with C: removed. N: is gone too, since it was not in
    // the last profile given.
    Start("");
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"C:\\"));
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"N:\\"));
}

TEST_F(WindowsServicesTest, ARestartNeedsTheShutdownPrivilegeAndIsRecorded) {
    Start();
    // Without the privilege the restart is refused and not counted.
    EXPECT_FALSE(os::InitiateSystemRestart());
    EXPECT_TRUE(os::EnableShutdownPrivilege());
    EXPECT_TRUE(os::InitiateSystemRestart());
    EXPECT_TRUE(os::InitiateSystemRestart());
    // Each restart that succeeds is counted in the machine's status.
    EXPECT_EQ(2u, Machine().Status()["windowsServices"]["restarts"].get<uint32_t>());
    // Privileges belong to the process: a new one starts without.
    ASSERT_TRUE(m_pServer->Reconnect());
    EXPECT_FALSE(os::InitiateSystemRestart());

    // With this fault enabling fails, so the restart fails too. The count of 2 has survived the
    // reconnect.
    Machine().SetFault("privilegeNotHeld", true, nullptr);
    EXPECT_FALSE(os::EnableShutdownPrivilege());
    EXPECT_FALSE(os::InitiateSystemRestart());
    EXPECT_EQ(2u, Machine().Status()["windowsServices"]["restarts"].get<uint32_t>());
}

TEST_F(WindowsServicesTest, TheFirmwareTableComesWholeOrAsItsSize) {
    Start();
    // A null buffer with size 0 gives back the size needed, header included.
    uint32_t size = os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0);
    ASSERT_GT(size, 8u);
    std::vector<uint8_t> table(size, 0xEE);
    EXPECT_EQ(size, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, table.data(), size - 1));
    EXPECT_EQ(0xEE, table[0]);  // too small: nothing copied
    EXPECT_EQ(size, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, table.data(), size));
    // The bytes copied equal the machine's own table for the same provider and id.
    EXPECT_EQ(Machine().FirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0), table);
    EXPECT_EQ(0u, os::GetSystemFirmwareTable(0x41435049, 0, nullptr, 0));  // 'ACPI': none here

    Start(R"({"system": {"firmwareTable": "absent"}})");
    // With the table absent the size is 0.
    EXPECT_EQ(0u, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0));
}

TEST_F(WindowsServicesTest, ProfileServicesKeysAndRestartsSurviveARestart) {
    // The profile's service comes up running with the given image path. The profile's registry key
    // is created with no values.
    Start(std::string(R"({"services": [{"name": "mrxsysio", "state": "running", "imagePath": ")") +
          "C:\\\\Windows\\\\x.sys" + R"("}], "registry": {"HKLM\\Software\\Left\\Over": {}}})");
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, State());
    // The service from the profile also gets a key, with Start 3.
    EXPECT_EQ(3u, Dword(SERVICE_KEY, "Start"));
    ASSERT_EQ(0u, Create(L"second"));
    os::CRegistryKey root, key;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    ASSERT_EQ(0u, key.Open(root, L"Software\\Left\\Over", os::WIN_KEY_ALL_ACCESS));
    ASSERT_EQ(0u, key.SetNullAccessList());
    // 0xFFFFFFFF checks that the full 32-bit range survives the save. The status prints it as
    // 4294967295.
    ASSERT_EQ(0u, key.SetDword(L"Count", 0xFFFFFFFF));
    ASSERT_TRUE(os::EnableShutdownPrivilege());
    ASSERT_TRUE(os::InitiateSystemRestart());
    os::CServiceHandle service;
    ASSERT_EQ(0u, Open(&service));
    ASSERT_EQ(0u, service.Delete());  // running: marked

    // The empty profile reopens the saved state. The deleted service is still marked, and the
    // service the test created is back, stopped, with its key.
    Start("");
    EXPECT_EQ(os::WIN_ERROR_SERVICE_MARKED_FOR_DELETE, Open(&service));
    EXPECT_EQ(os::WIN_SERVICE_STOPPED, State(L"second"));
    EXPECT_TRUE(KeyExists("System\\CurrentControlSet\\Services\\second"));
    EXPECT_EQ(0xFFFFFFFFu, Dword("Software\\Left\\Over", "Count"));
    bool open = false;
    Machine().WithWindowsServices([&](sim::CWindowsServices& windows) {
        // The path is in other capitals and still matches the key.
        open = windows.Registry().HasNullAccessList(0, "SOFTWARE\\Left\\Over");
    });
    EXPECT_TRUE(open);
    nlohmann::json status = Machine().Status();
    EXPECT_EQ(1u, status["windowsServices"]["restarts"].get<uint32_t>());
    // The profile's services are not made again: the deleted one stays marked.
    bool found = false;
    for (const nlohmann::json& item : status["services"]) {
        if (item["name"] == "mrxsysio") {
            found = true;
            EXPECT_TRUE(item["markedForDelete"].get<bool>());
            EXPECT_EQ("C:\\Windows\\x.sys", item["imagePath"].get<std::string>());
        }
    }
    EXPECT_TRUE(found);

    std::ostringstream text;
    // Prints the restart count and each saved value together with a note about its access list.
    sim::PrintWindowsStatus(status["windowsServices"], text);
    EXPECT_NE(std::string::npos, text.str().find("Restarts requested: 1\n")) << text.str();
    EXPECT_NE(std::string::npos, text.str().find("HKLM\\Software\\Left\\Over  Count=4294967295  (null access list)"))
        << text.str();
}

TEST_F(WindowsServicesTest, ABadProfileIsRefused) {
    const char* profiles[] = {
        R"({"drives": {"CD": "fixed"}})",
        R"({"drives": {"C": "floppy"}})",
        R"({"services": [{"displayName": "no name"}]})",
        R"({"services": [{"name": "a", "state": "paused"}]})",
        R"({"services": [{"name": "a"}, {"name": "A"}]})",
        R"({"services": [{"name": "a", "colour": "red"}]})",
        R"({"registry": {"HKLM\\X": {"Value": -1}}})",
        R"({"registry": {"HKLM\\X": 5}})",
        R"({"registry": {"HKLM": {}}})",
    };
    for (const char* profile : profiles) {
        // A server given a bad profile does not run and reports why.
        sim::CInProcessServer server(profile);
        EXPECT_FALSE(server.IsRunning()) << profile;
        EXPECT_FALSE(server.Error().empty()) << profile;
    }
}

}  // namespace

// The Windows port's registry, services and drive types against the real
// system (Wine in the cross builds).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/file.h"
#include "os/registry.h"
#include "os/services.h"
#include "os/system_control.h"

namespace {

// A key under the local-machine root that both registry tests create and then delete.
constexpr const wchar_t* TEST_KEY = L"Software\\KestrelTest";

// Whatever an earlier run left behind, deepest keys first.
bool DeleteTree(os::CRegistryKey& parent, const std::wstring& path) {
    // If the key cannot be opened, there is nothing to delete, and that counts as success.
    os::CRegistryKey key;
    if (key.Open(parent, path.c_str(), os::WIN_KEY_ALL_ACCESS) != 0) return true;
    std::wstring name;
    // Index 0 is enumerated each time because deleting a subkey shifts the rest down; the loop
    // ends when enumeration fails.
    while (key.EnumerateSubkey(0, 260, &name) == 0) {
        // A child that cannot be removed stops the walk, so index 0 is never retried forever.
        if (!DeleteTree(key, name)) return false;
    }
    key.Close();
    // True only when the parent reports 0 for deleting the path.
    return parent.DeleteSubkey(path.c_str()) == 0;
}

TEST(WindowsMachineServicesTest, RegistryKeysAreCreatedSetListedAndDeleted) {
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    ASSERT_TRUE(DeleteTree(root, TEST_KEY));

    os::CRegistryKey key;
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(root, TEST_KEY, os::WIN_KEY_ALL_ACCESS));
    ASSERT_EQ(0u, key.Create(root, TEST_KEY));
    EXPECT_EQ(0u, key.SetDword(L"Start", 4));
    // "alpha\\inner" creates alpha with inner beneath it, so the key gets two direct subkeys.
    for (const wchar_t* name : {L"Zeta", L"alpha\\inner"}) {
        os::CRegistryKey child;
        ASSERT_EQ(0u, child.Create(key, name));
    }
    std::vector<std::wstring> names;
    std::wstring name;
    uint32_t error = 0;
    // Names are collected until the first nonzero result, which must be NO_MORE_ITEMS after
    // exactly two names.
    for (uint32_t index = 0; (error = key.EnumerateSubkey(index, 260, &name)) == 0; ++index) names.push_back(name);
    EXPECT_EQ(os::WIN_ERROR_NO_MORE_ITEMS, error);
    // In ordinal order 'Z' sorts before 'a', so this expected order is case-insensitive.
    EXPECT_EQ((std::vector<std::wstring>{L"alpha", L"Zeta"}), names);

    // The access list can be read and replaced by a null one.
    os::CRegistryKey dac;
    ASSERT_EQ(0u, dac.Open(root, TEST_KEY, os::WIN_KEY_READ_WRITE_DAC));
    uint32_t size = 0;
    ASSERT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, dac.GetSecuritySize(&size));
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> descriptor(size);
    EXPECT_EQ(0u, dac.GetSecurity(descriptor.data(), size));
    EXPECT_EQ(0u, dac.SetNullAccessList());
    EXPECT_EQ(0u, dac.Close());

    // A key with subkeys stays; deepest first, it goes.
    EXPECT_NE(0u, root.DeleteSubkey(TEST_KEY));
    EXPECT_EQ(0u, key.DeleteSubkey(L"alpha\\inner"));
    EXPECT_EQ(0u, key.DeleteSubkey(L"alpha"));
    EXPECT_EQ(0u, key.DeleteSubkey(L"Zeta"));
    // Deleting the same name a second time reports FILE_NOT_FOUND.
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.DeleteSubkey(L"Zeta"));
    EXPECT_EQ(0u, key.Close());
    EXPECT_EQ(0u, root.DeleteSubkey(TEST_KEY));
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(root, TEST_KEY, os::WIN_KEY_ALL_ACCESS));
}

// A DWORD value reads back; the access list read before a null one was
// written can be written back, and then it is what it was.
TEST(WindowsMachineServicesTest, KeyValuesAndTheOriginalAccessListComeBack) {
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    ASSERT_TRUE(DeleteTree(root, TEST_KEY));
    os::CRegistryKey key;
    ASSERT_EQ(0u, key.Create(root, TEST_KEY));
    EXPECT_EQ(0u, key.SetDword(L"Marks", 3));
    uint32_t value = 0;
    EXPECT_EQ(0u, key.QueryDword(L"Marks", &value));
    EXPECT_EQ(3u, value);
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.QueryDword(L"None", &value));
    EXPECT_EQ(0u, key.Close());

    // Each read opens its own handle; an ASSERT failing here returns from the lambda only, not
    // from the test.
    auto read = [&](std::vector<uint8_t>* descriptor) {
        os::CRegistryKey dac;
        ASSERT_EQ(0u, dac.Open(root, TEST_KEY, os::WIN_KEY_READ_WRITE_DAC));
        uint32_t size = 0;
        ASSERT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, dac.GetSecuritySize(&size));
        descriptor->assign(size, 0);
        ASSERT_EQ(0u, dac.GetSecurity(descriptor->data(), size));
    };
    std::vector<uint8_t> original;
    read(&original);
    os::CRegistryKey dac;
    ASSERT_EQ(0u, dac.Open(root, TEST_KEY, os::WIN_KEY_READ_WRITE_DAC));
    ASSERT_EQ(0u, dac.SetNullAccessList());
    std::vector<uint8_t> opened;
    read(&opened);
    // A difference proves that the null access list was stored.
    EXPECT_NE(original, opened);
    // A null descriptor with size 0 is refused with INVALID_PARAMETER.
    EXPECT_EQ(os::WIN_ERROR_INVALID_PARAMETER, dac.SetSecurity(nullptr, 0));
    ASSERT_EQ(0u, dac.SetSecurity(original.data(), static_cast<uint32_t>(original.size())));
    std::vector<uint8_t> restored;
    read(&restored);
    // The descriptor written back reads back equal to the original.
    EXPECT_EQ(original, restored);
    EXPECT_EQ(0u, dac.Close());
    EXPECT_EQ(0u, root.DeleteSubkey(TEST_KEY));
}

TEST(WindowsMachineServicesTest, AServiceTellsItsImagePath) {
    os::CServiceHandle manager;
    ASSERT_EQ(0u, manager.OpenManager(L""));
    const wchar_t* const image = L"C:\\windows\\system32\\drivers\\kestreltest.sys";
    os::CServiceHandle service;
    // A service left by an earlier run is deleted, so it cannot clash with CreateKernelDriver.
    if (service.OpenService(manager, L"kestreltest") == 0) {
        EXPECT_EQ(0u, service.Delete());
    }
    // The handle is closed before it is handed to CreateKernelDriver as the output.
    service.Close();
    ASSERT_EQ(0u, manager.CreateKernelDriver(L"kestreltest", L"Kestrel Test", image, &service));
    std::wstring imagePath;
    EXPECT_EQ(0u, service.QueryImagePath(&imagePath));
    EXPECT_EQ(std::wstring(image), imagePath);
    EXPECT_EQ(0u, service.Delete());
    // On the manager's handle, which is not a service, QueryImagePath gives INVALID_HANDLE.
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, manager.QueryImagePath(&imagePath));
}

TEST(WindowsMachineServicesTest, AMissingServiceDoesNotExist) {
    os::CServiceHandle manager;
    ASSERT_EQ(0u, manager.OpenManager(L""));
    os::CServiceHandle service;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, service.OpenService(manager, L"KestrelNoSuchService"));
    // After OpenService fails, the handle stays unopened, and Start, Stop and the lock's Acquire
    // each answer INVALID_HANDLE.
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, service.Start());
    uint32_t state = 0;
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, service.Stop(&state));
    os::CServiceDatabaseLock lock;
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, lock.Acquire(service));
    EXPECT_EQ(0u, manager.Close());
    EXPECT_FALSE(manager.IsOpen());
    // Closing an already closed handle still returns 0.
    EXPECT_EQ(0u, manager.Close());
}

TEST(WindowsMachineServicesTest, DriveCIsFixedAndOtherCallsAnswer) {
    EXPECT_EQ(os::DriveType::Fixed, os::GetDriveType(L"C:\\"));
    EXPECT_NE(0u, os::GetPackedVersion() & 0xFF);  // a major version
    std::vector<uint8_t> buffer(4096);
    // Locking and then unlocking the same 4096 bytes must both succeed.
    EXPECT_TRUE(os::LockMemory(buffer.data(), buffer.size()));
    EXPECT_TRUE(os::UnlockMemory(buffer.data(), buffer.size()));
}

}  // namespace

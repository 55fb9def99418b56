// The Windows port against the real system (Wine in the cross builds): what
// a machine without the management processor's driver answers.
#include <gtest/gtest.h>

#include <string>

#include "os/device.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "os/services.h"
#include "os/text.h"

namespace {

TEST(WindowsDeviceTest, MissingDevicesAndEventsAreNotFound) {
    os::CDevice device;
    EXPECT_EQ(device.Open(L"\\\\.\\Global\\KestrelNoSuchDevice"), os::kErrorFileNotFound);
    EXPECT_FALSE(device.IsOpen());
    uint32_t returned = 7;
    EXPECT_NE(device.Control(0x223200, nullptr, 0, nullptr, 0, &returned), 0u);
    EXPECT_EQ(returned, 0u);

    os::COverlappedDevice overlapped;
    EXPECT_EQ(overlapped.Open(L"\\\\.\\Global\\KestrelNoSuchDevice"), os::kErrorFileNotFound);
    EXPECT_FALSE(overlapped.IsOpen());
    uint8_t buffer[4];
    EXPECT_NE(overlapped.Read(buffer, sizeof buffer, 0, &returned), 0u);

    os::CNamedEvent event;
    EXPECT_EQ(event.Open(L"Global\\KestrelNoSuchEvent"), os::kErrorFileNotFound);
    EXPECT_NE(event.Wait(0), 0u);
}

TEST(WindowsDeviceTest, PciDeviceListOpensAndEndsCleanly) {
    os::CDeviceList devices;
    ASSERT_EQ(devices.Open(L"PCI"), 0u);
    // Wine may list nothing; every listed device has an id that fits 200
    // characters.
    uint32_t index = 0;
    for (; devices.Exists(index) && index < 10000; ++index) {
        std::wstring id;
        if (devices.GetInstanceId(index, 200, &id) == 0) {
            EXPECT_FALSE(id.empty());
            EXPECT_LT(id.size(), 200u);
        }
    }
    EXPECT_FALSE(devices.Exists(index));
    std::wstring id = L"unchanged";
    EXPECT_NE(devices.GetInstanceId(index, 200, &id), 0u);
    EXPECT_TRUE(id.empty());
}

TEST(WindowsDeviceTest, MissingServiceDoesNotExist) {
    os::CServiceHandle manager;
    uint32_t error = manager.OpenManager();
    if (error != 0) {
        // Without the rights to the manager, that is the answer.
        EXPECT_FALSE(manager.IsOpen());
        return;
    }
    os::CServiceHandle service;
    EXPECT_EQ(service.OpenService(manager, L"KestrelNoSuchService"), os::kErrorServiceDoesNotExist);
    EXPECT_FALSE(service.IsOpen());
    EXPECT_EQ(service.Delete(), os::kErrorInvalidHandle);
}

TEST(WindowsDeviceTest, SystemRootExpandsToTheWindowsDirectory) {
    std::wstring expanded;
    ASSERT_TRUE(os::ExpandEnvironmentStrings(L"%SystemRoot%\\inf\\", &expanded));
    std::wstring expected = os::GetSystemWindowsDirectory() + L"\\inf\\";
    EXPECT_EQ(os::CompareNoCase(expanded.c_str(), expected.c_str()), 0);
}

TEST(WindowsDeviceTest, UninstallOemInfIsFoundInTheLoadedSetupApi) {
    // Wine answers success even for an INF it does not have, so only the
    // look-up is checked.
    bool available = false;
    os::UninstallOemInf(L"oem-kestrel-missing.inf", &available);
    EXPECT_TRUE(available);
}

}  // namespace

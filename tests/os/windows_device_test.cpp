// The Windows port against the real system (Wine in the cross builds): what
// a machine without the management processor's driver answers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "abi/channel_driver.h"
#include "os/device.h"
#include "os/local_socket.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "os/services.h"
#include "os/text.h"

namespace {

TEST(WindowsDeviceTest, MissingDevicesAndEventsAreNotFound) {
    os::CDevice device;
    EXPECT_EQ(device.Open(L"\\\\.\\Global\\KestrelNoSuchDevice"), os::WIN_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(device.IsOpen());
    uint32_t returned = 7;
    EXPECT_NE(device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, nullptr, 0, &returned), 0u);
    EXPECT_EQ(returned, 0u);

    os::COverlappedDevice overlapped;
    EXPECT_EQ(overlapped.Open(L"\\\\.\\Global\\KestrelNoSuchDevice", 100), os::WIN_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(overlapped.IsOpen());
    uint8_t buffer[4];
    EXPECT_NE(overlapped.Read(buffer, sizeof buffer, 0, &returned), 0u);
    EXPECT_NE(overlapped.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, buffer, sizeof buffer, 0, &returned), 0u);

    os::CNamedEvent event;
    EXPECT_EQ(event.Open(L"Global\\KestrelNoSuchEvent"), os::WIN_ERROR_FILE_NOT_FOUND);
    EXPECT_NE(event.Wait(0), 0u);
}

// An overlapped device through a named pipe, as far as Windows serves one
// without a driver of ours: a read nothing answers, cancelled at its limit
// and collected, then data both ways through the device's own buffer.
TEST(WindowsDeviceTest, OverlappedTransfersAndACancelledRead) {
    std::random_device random;
    const std::string name = "\\\\.\\pipe\\kestrel-device-test-" + std::to_string(random());
    os::CLocalListener listener;
    ASSERT_TRUE(listener.Listen(name));
    os::CLocalSocket server;
    bool accepted = false;
    std::thread acceptor([&] { accepted = listener.Accept(&server); });
    os::COverlappedDevice device;
    const std::wstring wide(name.begin(), name.end());
    const uint32_t error = device.Open(wide.c_str(), 1000);
    if (error != 0) listener.Shutdown();
    acceptor.join();
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(accepted);

    char buffer[16] = {};
    uint32_t count = 99;
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 0, &count), os::WIN_ERROR_OPERATION_ABORTED);
    EXPECT_EQ(count, 0u);

    ASSERT_TRUE(server.SendAll("answer", 6));
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 1000, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "answer");

    EXPECT_EQ(device.Write("request", 7, 1000, &count), 0u);
    EXPECT_EQ(count, 7u);
    char received[7] = {};
    ASSERT_TRUE(server.ReceiveAll(received, sizeof received));
    EXPECT_EQ(std::string(received, sizeof received), "request");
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
    EXPECT_EQ(service.OpenService(manager, L"KestrelNoSuchService"), os::WIN_ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(service.IsOpen());
    EXPECT_EQ(service.Delete(), os::WIN_ERROR_INVALID_HANDLE);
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

// The overlapped-I/O channel driver through the real port: the device the
// channel client of the product opens, set up and used as it does.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "abi/channel_driver.h"
#include "os/clock.h"
#include "os/device.h"
#include "os/process.h"
#include "sim/wire/in_process_server.h"
#include "sim_test_support.h"

namespace {

using simtest::Request;

// The prefix and device-name macros are narrow literals; the L"" in front makes the whole
// concatenation a wide string.
constexpr const wchar_t* DEVICE = L"" CHIF_DEVICE_PREFIX CHIF_OVERLAPPED_DEVICE;
const char* const INSTALLED = R"({"channelDriver": {"installed": true}})";
constexpr uint32_t LIMIT = 30000;
// Both limits are in os::GetTickCount ticks. The wedged test shows that a stuck request takes its
// own limit plus CANCEL_LIMIT.
constexpr uint32_t CANCEL_LIMIT = 5000;

class OverlappedChannelTest : public ::testing::Test {
protected:
    // Installs the virtual clock so the port's timed waits run against it. TearDown removes it so
    // it does not outlive the fixture.
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }

    // Opens and sets the channel up as the product's client does.
    void OpenChannel(os::COverlappedDevice* device) {
        // The order is open, priority 0, descriptors, then connect. SetUpControlsAreChecked shows
        // that writes and connect are refused before this set-up, and that other priority or
        // descriptor values are refused.
        ASSERT_EQ(0u, device->Open(DEVICE, CANCEL_LIMIT));
        uint32_t priority = 0;
        uint32_t returned = 0;
        ASSERT_EQ(0u, device->Control(CHIF_IOCTL_SET_PRIORITY, &priority, 4, nullptr, 0, LIMIT, &returned));
        // These four values are the layout the driver accepts; changing the third to 4 is refused
        // in SetUpControlsAreChecked.
        uint32_t descriptors[4] = {2, 4096, 2, 4096};
        ASSERT_EQ(0u, device->Control(CHIF_IOCTL_SET_DESCRIPTORS, descriptors, 16, nullptr, 0, LIMIT, &returned));
        ASSERT_EQ(0u, device->Control(CHIF_IOCTL_CONNECT, nullptr, 0, nullptr, 0, LIMIT, &returned));
    }

    os::CVirtualClock m_Clock;
};

TEST_F(OverlappedChannelTest, DeviceExistsOnlyWhileTheDriverIsInstalled) {
    {
        // This server lacks the installed flag, and the scope ends it before the second server
        // starts.
        sim::CInProcessServer server;
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        os::COverlappedDevice device;
        EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, device.Open(DEVICE, CANCEL_LIMIT));
    }
    sim::CInProcessServer server(INSTALLED);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    EXPECT_EQ(0u, device.Open(DEVICE, CANCEL_LIMIT));
    os::CDevice sharedMemory;
    // Only the channel driver is installed, so the other device path is still absent.
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, sharedMemory.Open(L"\\\\.\\Global\\MrxCiAO0"));
}

TEST_F(OverlappedChannelTest, StatusRequestIsAnsweredWithTheProfilesIdentity) {
    sim::CInProcessServer server(
        R"({"channelDriver": {"installed": true, "version": "9.87.6.5"},
            "managementProcessor": {"type": 7, "generation": 0, "firmware": "2.10", "firmwareDate": "2013-12-31"}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    OpenChannel(&device);

    // The driver-info answer is 160 bytes, with the profile's version string at offset 32.
    uint8_t info[160] = {};
    uint32_t returned = 0;
    ASSERT_EQ(0u, device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, info, sizeof info, LIMIT, &returned));
    EXPECT_EQ(160u, returned);
    EXPECT_STREQ("9.87.6.5", reinterpret_cast<const char*>(info + 32));

    std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 0x1234);
    uint32_t written = 0;
    // Only the 8-byte status request is written; its answer comes back through a separate 100-byte
    // read.
    ASSERT_EQ(0u, device.Write(request.data(), 8, 30000, &written));
    EXPECT_EQ(8u, written);
    std::vector<uint8_t> response(100);
    uint32_t read = 0;
    ASSERT_EQ(0u, device.Read(response.data(), 100, 20000, &read));
    ASSERT_EQ(100u, read);
    EXPECT_EQ(100, simtest::Length(response));
    EXPECT_EQ(0x1234, simtest::Sequence(response));
    EXPECT_EQ(0u, simtest::ErrorCode(response));
    // Firmware "2.10" gives minor 10 at byte 16 and major 2 at byte 17.
    EXPECT_EQ(10, response[16]);
    EXPECT_EQ(2, response[17]);
    // The date word packs the day into bits 17-21, the month into 22-25 and the year less 1990
    // into 26-31, so the profile's date gives 31, 12 and 23.
    uint32_t date = sim::GetU32(response.data() + 18);
    EXPECT_EQ(31u, (date >> 17) & 0x1F);
    EXPECT_EQ(12u, (date >> 22) & 0xF);
    EXPECT_EQ(23u, date >> 26);
    EXPECT_EQ(7, response[68]);
    EXPECT_EQ(0, response[71]);
}

TEST_F(OverlappedChannelTest, SetUpControlsAreChecked) {
    sim::CInProcessServer server(INSTALLED);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    ASSERT_EQ(0u, device.Open(DEVICE, CANCEL_LIMIT));
    uint32_t returned = 0;
    uint8_t byte = 0;
    // Before the set-up no packet moves.
    EXPECT_EQ(21u, device.Write(&byte, 1, 30000, &returned));
    // Connect also returns 21 until the priority and descriptors are set.
    EXPECT_EQ(21u, device.Control(CHIF_IOCTL_CONNECT, nullptr, 0, nullptr, 0, LIMIT, &returned));

    uint32_t priority = 1;
    // Values other than the client's are refused with the driver's own codes: 124 for priority 1,
    // 56 for a different descriptor layout, and 87 for a 12-byte descriptor buffer.
    EXPECT_EQ(124u, device.Control(CHIF_IOCTL_SET_PRIORITY, &priority, 4, nullptr, 0, LIMIT, &returned));
    uint32_t descriptors[4] = {2, 4096, 4, 4096};
    EXPECT_EQ(56u, device.Control(CHIF_IOCTL_SET_DESCRIPTORS, descriptors, 16, nullptr, 0, LIMIT, &returned));
    EXPECT_EQ(87u, device.Control(CHIF_IOCTL_SET_DESCRIPTORS, descriptors, 12, nullptr, 0, LIMIT, &returned));
    uint8_t small[100];
    // The info answer needs 160 bytes, so a 100-byte buffer is refused.
    EXPECT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER,
              device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, small, sizeof small, LIMIT, &returned));
    // A control code other than those above fails with 1.
    EXPECT_EQ(1u, device.Control(0x22320F, nullptr, 0, nullptr, 0, LIMIT, &returned));
}

TEST_F(OverlappedChannelTest, ReadWaitsOnTheClockAndShortBuffersGetTheStart) {
    sim::CInProcessServer server(INSTALLED);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    OpenChannel(&device);

    uint8_t buffer[100] = {};
    uint32_t read = 0;
    uint32_t before = os::GetTickCount();
    // Nothing was sent, so the read waits out its full 20000 ticks on the virtual clock and ends
    // aborted with no bytes.
    EXPECT_EQ(os::WIN_ERROR_OPERATION_ABORTED, device.Read(buffer, sizeof buffer, 20000, &read));
    EXPECT_EQ(0u, read);
    EXPECT_GE(os::GetTickCount() - before, 20000u);

    std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 7);
    uint32_t written = 0;
    ASSERT_EQ(0u, device.Write(request.data(), 8, 30000, &written));
    // A 12-byte buffer gets only the answer's header, together with WIN_ERROR_MORE_DATA.
    EXPECT_EQ(os::WIN_ERROR_MORE_DATA, device.Read(buffer, 12, 20000, &read));
    EXPECT_EQ(12u, read);
    EXPECT_EQ(7, simtest::Sequence(std::vector<uint8_t>(buffer, buffer + 12)));
    // The rest of that answer is gone with it.
    EXPECT_EQ(os::WIN_ERROR_OPERATION_ABORTED, device.Read(buffer, sizeof buffer, 100, &read));

    std::vector<uint8_t> tooLong(4097, 0);
    // 4097 bytes, one past 4096, is refused with 87.
    EXPECT_EQ(87u, device.Write(tooLong.data(), 4097, 30000, &written));
}

TEST_F(OverlappedChannelTest, FullSendQueueFailsTheNextWrites) {
    // A sendQueueFull of 2 fails the next two writes with WIN_ERROR_BUSY. The third write goes
    // through, and the counter is back at 0.
    sim::CInProcessServer server(R"({"channelDriver": {"installed": true}, "faults": {"sendQueueFull": 2}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    OpenChannel(&device);
    std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 1);
    uint32_t written = 0;
    EXPECT_EQ(os::WIN_ERROR_BUSY, device.Write(request.data(), 8, 30000, &written));
    EXPECT_EQ(os::WIN_ERROR_BUSY, device.Write(request.data(), 8, 30000, &written));
    EXPECT_EQ(0u, device.Write(request.data(), 8, 30000, &written));
    EXPECT_EQ(0u, server.Machine().Faults().sendQueueFull);
}

TEST_F(OverlappedChannelTest, RemovingTheDriverEndsOpenHandles) {
    sim::CInProcessServer server(INSTALLED);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::COverlappedDevice device;
    OpenChannel(&device);
    EXPECT_EQ(1u, server.Machine().OpenChannels());
    // Once the driver is marked missing, the write fails, no channel is counted as open, and a new
    // open finds no device.
    ASSERT_TRUE(server.Machine().SetFault("driverMissing", true, nullptr));
    std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 1);
    uint32_t written = 0;
    EXPECT_NE(0u, device.Write(request.data(), 8, 30000, &written));
    EXPECT_EQ(0u, server.Machine().OpenChannels());
    os::COverlappedDevice again;
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, again.Open(DEVICE, CANCEL_LIMIT));
    // Loaded again, the old handle stays dead but a new one works.
    server.Machine().ClearFaults();
    EXPECT_NE(0u, device.Write(request.data(), 8, 30000, &written));
    // A fresh device opens and is set up normally.
    OpenChannel(&again);
}

// A driver that completes nothing and keeps what is cancelled: each kind of
// request ends after its own limit and the cancel limit, and wedges the
// device for good, even once the driver recovers; a new open is not wedged.
TEST_F(OverlappedChannelTest, WedgedDriverEndsEachRequestWithinItsLimits) {
    sim::CInProcessServer server(INSTALLED);
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 1);
    uint8_t buffer[160];
    uint32_t count = 0;
    // With limit 2000 and CANCEL_LIMIT 5000, each stuck request takes exactly 7000 ticks.
    const uint32_t limit = 2000;
    const struct {
        const char* what;
        std::function<uint32_t(os::COverlappedDevice&)> request;
    } cases[] = {
        {"write", [&](os::COverlappedDevice& device) { return device.Write(request.data(), 8, limit, &count); }},
        {"read", [&](os::COverlappedDevice& device) { return device.Read(buffer, sizeof buffer, limit, &count); }},
        {"control",
         [&](os::COverlappedDevice& device) {
             return device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, buffer, sizeof buffer, limit, &count);
         }},
    };
    // Each kind of request runs on its own freshly opened device, so the earlier case's wedge does
    // not affect this case's first call.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        os::COverlappedDevice device;
        OpenChannel(&device);
        ASSERT_TRUE(server.Machine().SetFault("channelDriverWedged", true, nullptr));
        // The count is set to 7 first so that the zero check shows the failed call cleared it.
        count = 7;
        uint32_t start = os::GetTickCount();
        EXPECT_EQ(os::WIN_ERROR_IO_INCOMPLETE, c.request(device));
        EXPECT_EQ(limit + CANCEL_LIMIT, os::GetTickCount() - start);
        EXPECT_EQ(0u, count);

        server.Machine().ClearFaults();
        start = os::GetTickCount();
        // These calls fail without waiting: the tick count does not move.
        for (const auto& other : cases) EXPECT_EQ(os::WIN_ERROR_IO_INCOMPLETE, other.request(device));
        EXPECT_EQ(start, os::GetTickCount());
        os::COverlappedDevice again;
        OpenChannel(&again);
    }
}

TEST_F(OverlappedChannelTest, WindowsVersionComesFromTheProfile) {
    sim::CInProcessServer server(R"({"windows": {"major": 6, "minor": 1}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    // The profile's major goes into the high byte and its minor into the low byte, so 6 and 1 give
    // 0x0601.
    EXPECT_EQ(0x0601u, os::GetWindowsVersion());
}

}  // namespace

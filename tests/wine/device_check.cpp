// Checks the forwarding drivers under Wine against a running simulated
// server, through the same calls the product makes: a physical memory read
// of the firmware area through the system I/O driver, the health log and a
// named variable through the health driver, and on the overlapped channel a
// status request written and its answer read, a read left waiting until it
// is cancelled, and two opens at once. Prints each step; exits non-zero when
// one fails. Arguments choose the checks: sysio, health, channel (the
// default: all three), shared and variable-read.
//
// shared is the shared-memory channel driver's (MrxCiAO0, against a server
// whose channel driver is of that generation), used through the plug-in's
// own channel client: channels opened with their memory mapped into this
// process, status requests through the rings, the receive event signalled
// for an answer, and a channel number used again after a close.
//
// variable-read is left out by default: the health driver answers a
// variable read in the caller's input buffer, and under Wine a driver only
// gets a copy of that buffer, which never goes back to the caller. There
// the read finds its record unanswered and fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_objects.h"
#include "channel/channel_status.h"
#include "channel/smif.h"
#include "os/device.h"
#include "os/process.h"
#include "platform/device_access.h"
#include "platform/driver_requests.h"
#include "platform/windows_system_access.h"

namespace {

constexpr uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t WIN_ERROR_NOT_READY = 21;
constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t WIN_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr const wchar_t* CHANNEL_DEVICE = OVERLAPPED_DEVICE_NAME;
constexpr const char* VARIABLE_NAME = "KestrelDeviceCheck";
constexpr char VARIABLE_VALUE[] = "device-check value";

int g_Failures = 0;

void Report(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_Failures;
}

std::string Got(uint32_t error) { return " (got " + std::to_string(error) + ")"; }

void CheckSystemIo() {
    os::CDevice device;
    uint32_t error = device.Open(L"\\\\.\\Global\\mrxsysio");
    Report(error == 0, "mrxsysio opens" + Got(error));
    if (error != 0) return;

    // The firmware area, read the way the product looks for the SMBIOS anchor.
    std::vector<uint8_t> area(0x10000);
    uint8_t request[SYSIO_READ_REQUEST_SIZE] = {};
    uint32_t address = 0xF0000;
    uint32_t length = static_cast<uint32_t>(area.size());
    std::memcpy(request, &address, 4);
    std::memcpy(request + 8, &length, 4);
    uint32_t returned = 0;
    error = device.Control(IOCTL_SYSIO_READ_MEMORY, request, sizeof request, area.data(), length, &returned);
    Report(error == 0 && returned == length,
           "physical memory 0xF0000-0xFFFFF read" + Got(error) + ", " + std::to_string(returned) + " bytes");
    bool anchor = false;
    for (uint32_t offset = 0; error == 0 && offset + 4 <= length; offset += 16) {
        if (std::memcmp(area.data() + offset, "_SM_", 4) == 0) {
            std::printf("   \"_SM_\" at 0x%05X\n", static_cast<unsigned>(address + offset));
            anchor = true;
            break;
        }
    }
    Report(anchor, "the firmware area holds \"_SM_\" on a 16-byte boundary");

    // The platform layer's request, with its buffers locked.
    uint8_t first[16] = {};
    std::memcpy(request, &address, 4);
    uint32_t small = sizeof first;
    std::memcpy(request + 8, &small, 4);
    bool sent = DeviceControl(device, IOCTL_SYSIO_READ_MEMORY, request, sizeof request, first, sizeof first);
    Report(sent && std::memcmp(first, area.data(), sizeof first) == 0, "a second read through DeviceControl agrees");

    // A length of 0 is refused, and the server's error reaches the caller.
    uint32_t zero = 0;
    std::memcpy(request + 8, &zero, 4);
    error = device.Control(IOCTL_SYSIO_READ_MEMORY, request, sizeof request, first, sizeof first, &returned);
    Report(error == WIN_ERROR_INVALID_PARAMETER && returned == 0, "a zero-length read fails with 87" + Got(error));
    error = device.Control(IOCTL_SYSIO_READ_MEMORY, request, 8, first, sizeof first, &returned);
    Report(error == WIN_ERROR_INVALID_PARAMETER, "a short request fails with 87" + Got(error));
}

void CheckHealth() {
    os::CDevice device;
    uint32_t error = device.Open(L"\\\\.\\Global\\MrxHlth");
    Report(error == 0, "MrxHlth opens" + Got(error));
    if (error != 0) return;
    uint32_t returned = 0;
    uint8_t reply[HEALTH_LOG_REQUEST_SIZE] = {};
    error = device.Control(0x72000, reply, sizeof reply, reply, sizeof reply, &returned);
    Report(error == WIN_ERROR_INVALID_FUNCTION, "an unknown control fails with 1" + Got(error));
    device.Close();

    CWindowsSystemAccess access;
    Report(access.LogClass20Event(L"kestrel-device-check health log record"), "a health log record is taken");

    Report(access.WriteSystemVariable(VARIABLE_NAME, VARIABLE_VALUE, sizeof VARIABLE_VALUE),
           "a named variable is written");
}

void CheckVariableRead() {
    CWindowsSystemAccess access;
    Report(access.WriteSystemVariable(VARIABLE_NAME, VARIABLE_VALUE, sizeof VARIABLE_VALUE),
           "a named variable is written");
    char back[VARIABLE_DATA_MAX] = {};
    uint32_t length = 0;
    bool read = access.ReadSystemVariable(VARIABLE_NAME, back, sizeof back, &length);
    Report(read && length == sizeof VARIABLE_VALUE && std::memcmp(back, VARIABLE_VALUE, sizeof VARIABLE_VALUE) == 0,
           "the named variable reads back (" + std::to_string(length) + " bytes)");
    Report(!access.ReadSystemVariable("KestrelDeviceCheckAbsent", back, sizeof back, &length),
           "a variable never written does not read");
}

bool Connect(os::COverlappedDevice& channel, const char* which) {
    uint32_t priority = 0;
    const uint32_t descriptors[CHIF_DESCRIPTORS_REQUEST_SIZE / 4] = {CHIF_DESCRIPTOR_COUNT, CHIF_DESCRIPTOR_SIZE,
                                                                     CHIF_DESCRIPTOR_COUNT, CHIF_DESCRIPTOR_SIZE};
    uint32_t returned = 0;
    const uint32_t limit = OVERLAPPED_CONTROL_TIMEOUT_MS;
    uint32_t error = channel.Control(CHIF_IOCTL_SET_PRIORITY, &priority, sizeof priority, nullptr, 0, limit, &returned);
    if (error == 0) {
        error =
            channel.Control(CHIF_IOCTL_SET_DESCRIPTORS, descriptors, sizeof descriptors, nullptr, 0, limit, &returned);
    }
    if (error == 0) error = channel.Control(CHIF_IOCTL_CONNECT, nullptr, 0, nullptr, 0, limit, &returned);
    Report(error == 0, std::string(which) + " connects" + Got(error));
    return error == 0;
}

// Sends GET_STATUS with the sequence number and reads its answer.
void StatusRoundTrip(os::COverlappedDevice& channel, uint16_t sequence, const char* which) {
    uint8_t request[SMIF_GET_STATUS_REQUEST_SIZE];
    SmifInitRequest(request, sizeof request, SMIFCMD_GET_STATUS);
    SmifPut16(request, SMIF_SEQUENCE_OFFSET, sequence);
    uint32_t written = 0;
    uint32_t error = channel.Write(request, sizeof request, 5000, &written);
    Report(error == 0 && written == sizeof request, std::string(which) + " writes GET_STATUS" + Got(error));
    uint8_t answer[4096] = {};
    uint32_t read = 0;
    error = channel.Read(answer, sizeof answer, 5000, &read);
    bool matches = error == 0 && read >= SMIF_RESPONSE_HEADER_SIZE &&
                   SmifGet16(answer, SMIF_COMMAND_OFFSET) == SMIFCMD_GET_STATUS &&
                   SmifGet16(answer, SMIF_SEQUENCE_OFFSET) == sequence;
    Report(matches, std::string(which) + " reads the GET_STATUS answer" + Got(error) + ", " + std::to_string(read) +
                        " bytes, error code " + std::to_string(read >= 12 ? SmifGet32(answer, 8) : 0));
    if (matches && read >= SMIF_GET_STATUS_RESPONSE_SIZE) {
        std::printf("   firmware %u.%02u\n", answer[SMIF_STATUS_MAJOR_OFFSET], answer[SMIF_STATUS_MINOR_OFFSET]);
    }
}

void CheckChannel() {
    os::COverlappedDevice channel;
    uint32_t error = channel.Open(CHANNEL_DEVICE, OVERLAPPED_CANCEL_TIMEOUT_MS);
    Report(error == 0, "ORLACHIF opens overlapped" + Got(error));
    if (error != 0) return;

    uint8_t buffer[4096];
    uint32_t read = 0;
    error = channel.Read(buffer, sizeof buffer, 1000, &read);
    Report(error == WIN_ERROR_NOT_READY, "a read before the connect fails with 21" + Got(error));
    uint8_t info[16] = {};
    uint32_t returned = 0;
    error = channel.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, info, sizeof info, OVERLAPPED_CONTROL_TIMEOUT_MS,
                            &returned);
    Report(error == WIN_ERROR_INSUFFICIENT_BUFFER, "driver information into 16 bytes fails with 122" + Got(error));
    if (!Connect(channel, "the channel")) return;

    StatusRoundTrip(channel, 0x101, "the channel");

    // Nothing to read: the read waits, runs out of time and is cancelled.
    error = channel.Read(buffer, sizeof buffer, 300, &read);
    Report(error == os::WIN_ERROR_OPERATION_ABORTED && read == 0,
           "a read with nothing to answer is cancelled after 300 ms" + Got(error));
    // The channel stays usable after a cancelled read.
    StatusRoundTrip(channel, 0x102, "the channel after a cancelled read");

    // A second open beside the first, each with its own answers.
    os::COverlappedDevice second;
    error = second.Open(CHANNEL_DEVICE, OVERLAPPED_CANCEL_TIMEOUT_MS);
    Report(error == 0, "a second open of ORLACHIF beside the first" + Got(error));
    if (error == 0 && Connect(second, "the second open")) {
        StatusRoundTrip(second, 0x201, "the second open");
        StatusRoundTrip(channel, 0x103, "the first open again");
    }
    second.Close();

    // A short limit: the read is cancelled before the poll finds anything.
    error = channel.Read(buffer, sizeof buffer, 50, &read);
    Report(error == os::WIN_ERROR_OPERATION_ABORTED, "a 50 ms read times out and is cancelled" + Got(error));
    channel.Close();
    std::printf("   the channel closes\n");
}

// Sends GET_STATUS with the sequence number on a shared-memory channel;
// with waitForEvent the receive event must signal the answer before it is
// taken from the ring.
void SharedStatusRoundTrip(ChannelHandle channel, uint16_t sequence, bool waitForEvent, const std::string& which) {
    uint8_t request[SMIF_GET_STATUS_REQUEST_SIZE];
    SmifInitRequest(request, sizeof request, SMIFCMD_GET_STATUS);
    SmifPut16(request, SMIF_SEQUENCE_OFFSET, sequence);
    os::CNamedEvent* event = static_cast<SharedMemoryChannel*>(channel)->record.client.receiveEvent;
    if (waitForEvent && event != nullptr) {
        // The driver signals each answer as it arrives, also one the client
        // took before the wait: such a signal (set up to a poll later) would
        // pass the wait below by itself.
        while (event->Wait(50) == 0) {
        }
        uint32_t waited = event->Wait(100);
        Report(waited == os::WIN_ERROR_WAIT_TIMEOUT, which + ": no signal while nothing is sent" + Got(waited));
    }
    uint32_t status = 0;
    uint32_t sent = ChannelSend(channel, request, sizeof request, &status);
    Report(status == CHIF_SUCCESS && sent == sizeof request, which + " sends GET_STATUS" + Got(status));
    if (waitForEvent) {
        uint32_t waited = event != nullptr ? event->Wait(5000) : os::WIN_ERROR_INVALID_HANDLE;
        Report(waited == 0, which + ": the receive event signals the answer" + Got(waited));
    }
    uint8_t answer[4096] = {};
    const uint32_t limit = 5000;
    uint32_t read = ChannelRecv(channel, answer, sizeof answer, &status, &limit);
    bool matches = status == CHIF_SUCCESS && read >= SMIF_RESPONSE_HEADER_SIZE &&
                   SmifGet16(answer, SMIF_COMMAND_OFFSET) == SMIFCMD_GET_STATUS &&
                   SmifGet16(answer, SMIF_SEQUENCE_OFFSET) == sequence;
    Report(matches, which + " receives the GET_STATUS answer" + Got(status) + ", " + std::to_string(read) + " bytes");
    if (matches && read >= SMIF_GET_STATUS_RESPONSE_SIZE) {
        std::printf("   firmware %u.%02u\n", answer[SMIF_STATUS_MAJOR_OFFSET], answer[SMIF_STATUS_MINOR_OFFSET]);
    }
}

uint32_t EventNumber(ChannelHandle channel) {
    return static_cast<SharedMemoryChannel*>(channel)->record.driver.receiveEventNumber;
}

void CheckSharedChannel() {
    DetectChannelDriver();
    Report(GetChannelDriverMode() == CHANNEL_MODE_SHARED_MEMORY,
           "the shared-memory channel driver is found" + Got(GetChannelDriverMode()));
    if (GetChannelDriverMode() != CHANNEL_MODE_SHARED_MEMORY) return;
    ChannelLibraryInit();

    ChannelHandle channel = nullptr;
    uint32_t status = ChannelOpen(&channel);
    Report(status == CHIF_SUCCESS && channel != nullptr, "a channel opens through MrxCiAO0" + Got(status));
    if (channel == nullptr) return;
    const SharedMemoryRecord& record = static_cast<SharedMemoryChannel*>(channel)->record;
    std::printf("   connection %s, event %u, send ring at 0x%llx, doorbell at 0x%llx\n", record.driver.connectionName,
                static_cast<unsigned>(record.driver.receiveEventNumber),
                static_cast<unsigned long long>(record.driver.sendRing.entries),
                static_cast<unsigned long long>(record.driver.doorbell));
    Report(record.client.receiveEvent != nullptr, "the channel's receive event opens");

    char info[CHANNEL_DRIVER_INFO_SIZE] = {};
    status = ChannelDriverInfo(channel, info);
    Report(status == CHIF_SUCCESS && info[0] != '\0',
           "the connection device answers the driver version \"" + std::string(info) + "\"" + Got(status));

    SharedStatusRoundTrip(channel, 0x301, false, "the channel");
    SharedStatusRoundTrip(channel, 0x302, true, "the channel");

    // Nothing to answer: the receive runs out of time.
    uint8_t buffer[64];
    const uint32_t shortLimit = 200;
    uint32_t read = ChannelRecv(channel, buffer, sizeof buffer, &status, &shortLimit);
    Report(status == CHIF_RECV_FIFO_EMPTY && read == 0,
           "a receive with nothing to answer runs out after 200 ms" + Got(status));

    ChannelHandle second = nullptr;
    status = ChannelOpen(&second);
    Report(status == CHIF_SUCCESS && second != nullptr && EventNumber(second) != EventNumber(channel),
           "a second channel opens beside the first with its own number" + Got(status));
    if (second != nullptr) {
        SharedStatusRoundTrip(second, 0x401, true, "the second channel");
        SharedStatusRoundTrip(channel, 0x303, false, "the first channel again");
    }
    uint32_t firstNumber = EventNumber(channel);
    ChannelClose(channel);
    ChannelClose(second);

    // The number comes free with the close; its device and event serve the
    // next channel.
    channel = nullptr;
    status = ChannelOpen(&channel);
    Report(status == CHIF_SUCCESS && channel != nullptr && EventNumber(channel) == firstNumber,
           "a channel opened after the close gets number " + std::to_string(firstNumber) + " again" + Got(status));
    if (channel != nullptr) SharedStatusRoundTrip(channel, 0x501, true, "the reopened channel");
    ChannelClose(channel);
    std::printf("   the channels close\n");
}

}  // namespace

int main(int argc, char** argv) {
    bool sysio = argc == 1;
    bool health = argc == 1;
    bool channel = argc == 1;
    bool variableRead = false;
    bool shared = false;
    for (int i = 1; i < argc; ++i) {
        std::string device = argv[i];
        if (device == "sysio") {
            sysio = true;
        } else if (device == "health") {
            health = true;
        } else if (device == "channel") {
            channel = true;
        } else if (device == "variable-read") {
            variableRead = true;
        } else if (device == "shared") {
            shared = true;
        } else {
            std::fprintf(stderr, "usage: kestrel-device-check [sysio] [health] [channel] [shared] [variable-read]\n");
            return 2;
        }
    }
    if (sysio) CheckSystemIo();
    if (health) CheckHealth();
    if (channel) CheckChannel();
    if (shared) CheckSharedChannel();
    if (variableRead) CheckVariableRead();
    std::printf("%s: %d failure(s)\n", g_Failures == 0 ? "passed" : "failed", g_Failures);
    return g_Failures == 0 ? 0 : 1;
}

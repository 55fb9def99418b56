// The shared-memory channel driver through the real port: the control
// device's open, the mapped rings and doorbell, and the firmware's side of
// the rings against a client side written from the ring entry format.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "abi/channel_driver.h"
#include "os/clock.h"
#include "os/device.h"
#include "os/process.h"
#include "sim/wire/in_process_server.h"
#include "ring_client.h"
#include "sim_test_support.h"

namespace {

namespace fs = std::filesystem;
using simtest::Request;
using simtest::RingClient;

// Opens shared-memory channels on an in-process server through the control device, then exchanges
// packets over the mapped rings, with RingClient as the client side and the server as the firmware
// side. Open fills a record the way a client does and sends it with the open-channel control. On
// success it opens the connection device and receive event named in the returned record and maps
// the two rings and the doorbell; Send and Receive build on that. Each test gets a virtual clock
// and checks refusals, channel numbering, ring wrap-around, or a fault's effect on open channels
// and region files.
const char* const GENERATION1 = R"({"channelDriver": {"generation": 1, "installed": true, "version": "1.2.3.4"}})";

// Everything one open channel needs: the record the driver filled in, handles to its connection
// device and receive event, its two rings and its doorbell word.
struct Channel {
    uint8_t record[CHIF_SHM_RECORD_SIZE_64] = {};
    os::CDevice connection;
    os::CNamedEvent event;
    RingClient send;
    RingClient receive;
    uint32_t* doorbell = nullptr;
};

template <typename T>
T Field(const uint8_t* record, size_t offset) {
    // memcpy reads a field at any offset without alignment or aliasing concerns.
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

// A ring as the driver describes it in the record.
RingClient Ring(const uint8_t* record, size_t offset) {
    // The record holds raw pointers into the mapped region; only the low 4 bits of the size field
    // are the shift.
    return {reinterpret_cast<uint8_t*>(Field<uint64_t>(record, offset + CHIF_SHM_RING_ENTRIES)),
            reinterpret_cast<uint8_t*>(Field<uint64_t>(record, offset + CHIF_SHM_RING_POOL)),
            Field<uint32_t>(record, offset + CHIF_SHM_RING_SIZE_SHIFT) & 0xF};
}

class SharedChannelTest : public ::testing::Test {
protected:
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }

    void Start(const char* profile = GENERATION1) {
        // Replaces any earlier server, so each case in a loop gets a fresh one.
        m_pServer.reset(new sim::CInProcessServer(profile));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    }

    // The open request as the product's client makes it; the channel status
    // the driver wrote back. *control gets the control's own error.
    uint32_t Open(Channel* channel, uint32_t* control, uint32_t priority = 0, uint32_t count = 2,
                  uint32_t size = CHIF_DESCRIPTOR_SIZE, uint32_t recordSize = CHIF_SHM_RECORD_SIZE_64) {
        uint8_t* r = channel->record;
        std::memset(r, 0, sizeof channel->record);
        std::memcpy(r + CHIF_SHM_RECORD_PRIORITY, &priority, 4);
        std::memcpy(r + CHIF_SHM_RECORD_SEND_COUNT, &count, 4);
        std::memcpy(r + CHIF_SHM_RECORD_SEND_SIZE, &size, 4);
        std::memcpy(r + CHIF_SHM_RECORD_RECV_COUNT, &count, 4);
        std::memcpy(r + CHIF_SHM_RECORD_RECV_SIZE, &size, 4);
        // Open reads the status back, so it starts from the pending value that the driver
        // replaces.
        uint32_t initial = CHIF_SHM_OPEN_PENDING_STATUS;
        std::memcpy(r + CHIF_SHM_RECORD_STATUS, &initial, 4);
        // Bytes from the driver part to the end are set to 0xEE;
        // OpenFillsTheRecordAndHandsOutFreshRings checks that the open leaves them as they were.
        std::memset(r + CHIF_SHM_RECORD_DRIVER_PART, 0xEE, CHIF_SHM_RECORD_SIZE_64 - CHIF_SHM_RECORD_DRIVER_PART);
        os::CDevice device;
        EXPECT_EQ(0u, device.Open(L"" CHIF_DEVICE_PREFIX CHIF_SHM_CONTROL_DEVICE));
        uint32_t returned = 0;
        *control = device.Control(CHIF_SHM_IOCTL_OPEN_CHANNEL, r, recordSize, r, recordSize, &returned);
        // 0xFFFFFFFF marks a failed control, apart from any status; the short-record case expects
        // it.
        if (*control != 0) return 0xFFFFFFFF;
        EXPECT_EQ(recordSize, returned);
        uint32_t status = Field<uint32_t>(r, CHIF_SHM_RECORD_STATUS);
        // A nonzero status is a refusal: nothing was opened, so the channel's handles stay closed.
        if (status != 0) return status;
        std::wstring name(L"" CHIF_DEVICE_PREFIX);
        // The record begins with the channel's NUL-terminated name, such as MrxCiCon0, widened
        // char by char after the device prefix.
        for (const char* c = reinterpret_cast<const char*>(r); *c != '\0'; ++c)
            name.push_back(static_cast<wchar_t>(*c));
        EXPECT_EQ(0u, channel->connection.Open(name.c_str()));
        // The event name is the prefix followed by the record's event number in decimal.
        std::wstring event =
            L"" CHIF_SHM_RECEIVE_EVENT_PREFIX + std::to_wstring(Field<uint32_t>(r, CHIF_SHM_RECORD_EVENT_NUMBER));
        EXPECT_EQ(0u, channel->event.Open(event.c_str()));
        channel->send = Ring(r, CHIF_SHM_RECORD_SEND_RING);
        channel->receive = Ring(r, CHIF_SHM_RECORD_RECV_RING);
        channel->doorbell = reinterpret_cast<uint32_t*>(Field<uint64_t>(r, CHIF_SHM_RECORD_DOORBELL));
        return status;
    }

    void OpenOk(Channel* channel) {
        uint32_t control = 0;
        ASSERT_EQ(0u, Open(channel, &control));
        ASSERT_EQ(0u, control);
    }

    // False when no send descriptor was free.
    static bool Send(Channel* channel, const std::vector<uint8_t>& packet) {
        uint32_t descriptor = 0, room = 0;
        // Take hands out a free send descriptor together with its capacity in bytes.
        if (!channel->send.Take(&descriptor, &room)) return false;
        EXPECT_GE(room, packet.size());
        std::memcpy(channel->send.Descriptor(descriptor), packet.data(), packet.size());
        // Give passes the packet's own length, and the doorbell write after it tells the firmware
        // there is work.
        channel->send.Give(descriptor, static_cast<uint32_t>(packet.size()));
        __atomic_store_n(channel->doorbell, 1u, __ATOMIC_SEQ_CST);
        return true;
    }

    // Takes an answer, arming the event (the firmware's turn) when none waits.
    static bool Receive(Channel* channel, std::vector<uint8_t>* packet, uint32_t* length = nullptr) {
        uint32_t descriptor = 0, size = 0;
        // Nothing is ready: arming the event is a control call, which lets the firmware run and
        // answer, and then the ring is tried once more.
        if (!channel->receive.Take(&descriptor, &size)) {
            uint32_t returned = 0;
            if (channel->connection.Control(CHIF_SHM_IOCTL_ARM_RECEIVE_EVENT, nullptr, 0, nullptr, 0, &returned) != 0)
                return false;
            if (!channel->receive.Take(&descriptor, &size)) return false;
        }
        const uint8_t* data = channel->receive.Descriptor(descriptor);
        packet->assign(data, data + size);
        if (length != nullptr) *length = size;
        // The descriptor goes back with its full size, 1 << shift bytes, so the firmware can fill
        // it again.
        channel->receive.Give(descriptor, 1u << channel->receive.shift);
        return true;
    }

    // One file per open channel lives in the chif folder of the state directory.
    std::vector<fs::path> Regions() const {
        std::vector<fs::path> regions;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(m_pServer->StateDirectory()) / "chif")) {
            regions.push_back(entry.path());
        }
        return regions;
    }

    os::CVirtualClock m_Clock;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
};

TEST_F(SharedChannelTest, OpenFillsTheRecordAndHandsOutFreshRings) {
    Start();
    Channel channel;
    OpenOk(&channel);
    const uint8_t* r = channel.record;
    EXPECT_STREQ("MrxCiCon0", reinterpret_cast<const char*>(r));
    EXPECT_EQ(0u, Field<uint32_t>(r, CHIF_SHM_RECORD_EVENT_NUMBER));
    // Shift 12 gives descriptors of 4096 bytes each.
    EXPECT_EQ(12u, Field<uint32_t>(r, CHIF_SHM_RECORD_SEND_RING + CHIF_SHM_RING_SIZE_SHIFT));
    EXPECT_EQ(12u, Field<uint32_t>(r, CHIF_SHM_RECORD_RECV_RING + CHIF_SHM_RING_SIZE_SHIFT));
    for (size_t i = CHIF_SHM_RECORD_DRIVER_PART; i < CHIF_SHM_RECORD_SIZE_64; ++i)
        EXPECT_EQ(0xEE, r[i]) << "client part at " << i;
    ASSERT_EQ(1u, Regions().size());
    EXPECT_EQ(1u, m_pServer->Machine().OpenChannels());

    for (RingClient* ring : {&channel.send, &channel.receive}) {
        // Mask 7 gives eight slots for two descriptors; producer 2 and consumer 0 mean both
        // descriptors are queued.
        EXPECT_EQ(7u, ring->Mask());
        EXPECT_EQ(0x800000u, ring->Template());
        EXPECT_FALSE(ring->Reset());
        EXPECT_EQ(0u, ring->Consumer());
        EXPECT_EQ(2u, ring->Producer());
    }
    // Send descriptors free for the client, receive ones with the firmware;
    // each whole (512 units of 8 bytes).
    EXPECT_EQ(simtest::READY | 0u << 10 | 512, channel.send.Entry(0));
    EXPECT_EQ(simtest::READY | 1u << 10 | 512, channel.send.Entry(1));
    EXPECT_EQ(simtest::POSTED | 0u << 10 | 512, channel.receive.Entry(0));
    EXPECT_EQ(simtest::POSTED | 1u << 10 | 512, channel.receive.Entry(1));
    EXPECT_EQ(0u, *channel.doorbell);

    uint8_t version[80] = {};
    uint32_t returned = 0;
    ASSERT_EQ(0u,
              channel.connection.Control(CHIF_SHM_IOCTL_DRIVER_INFO, nullptr, 0, version, sizeof version, &returned));
    EXPECT_EQ(80u, returned);
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<const char*>(version + 16));
}

TEST_F(SharedChannelTest, OpenRefusals) {
    struct Case {
        const char* what;
        const char* profile;
        uint32_t priority, count, size, recordSize;
        uint32_t control, status;
    };
    const Case cases[] = {
        {"priority", GENERATION1, 1, 2, 4096, CHIF_SHM_RECORD_SIZE_64, 0, 11},
        {"descriptor count", GENERATION1, 0, 4, 4096, CHIF_SHM_RECORD_SIZE_64, 0, 5},
        {"descriptor size", GENERATION1, 0, 2, 2048, CHIF_SHM_RECORD_SIZE_64, 0, 6},
        {"all channels in use",
         R"({"channelDriver": {"generation": 1, "installed": true}, "faults": {"channelsInUse": true}})", 0, 2, 4096,
         CHIF_SHM_RECORD_SIZE_64, 0, 12},
        {"32-bit record", GENERATION1, 0, 2, 4096, CHIF_SHM_RECORD_SIZE_32, 0, 0},
        {"short record", GENERATION1, 0, 2, 4096, 300, 87, 0xFFFFFFFF},
    };
    // Each case starts its own server and resets it at the end, so region counts and channel
    // numbers never carry over between cases.
    for (const Case& c : cases) {
        Start(c.profile);
        Channel channel;
        uint32_t control = 0;
        EXPECT_EQ(c.status, Open(&channel, &control, c.priority, c.count, c.size, c.recordSize)) << c.what;
        EXPECT_EQ(c.control, control) << c.what;
        // A region file exists only after a successful open: one for status 0, none for a refusal
        // or a failed control.
        EXPECT_EQ(c.status == 0 ? 1u : 0u, Regions().size()) << c.what;
        m_pServer.reset();
    }
}

TEST_F(SharedChannelTest, ChannelsRunOutAtTheProfilesCount) {
    Start(R"({"channelDriver": {"generation": 1, "installed": true, "channels": 2}})");
    Channel first, second, third;
    uint32_t control = 0;
    OpenOk(&first);
    OpenOk(&second);
    EXPECT_STREQ("MrxCiCon1", reinterpret_cast<const char*>(second.record));
    // With the profile's two channels taken, the third open is refused with the same status as the
    // all-channels-in-use fault.
    EXPECT_EQ(12u, Open(&third, &control));
    // Closing one frees its number and removes its region file.
    first.event.Close();
    first.connection.Close();
    EXPECT_EQ(1u, Regions().size());
    // The lowest free number is used again, so the third channel becomes MrxCiCon0.
    OpenOk(&third);
    EXPECT_STREQ("MrxCiCon0", reinterpret_cast<const char*>(third.record));
}

TEST_F(SharedChannelTest, RequestsAndAnswersGoRoundTheRings) {
    Start();
    Channel channel;
    OpenOk(&channel);
    // Enough exchanges to wrap both rings and reuse each descriptor.
    for (uint16_t sequence = 0; sequence < 20; ++sequence) {
        // Even sequences ask for status. Odd ones send an I2C request for device 2, 0x40 carrying
        // 0x20 and the sequence, so register 0x20 there ends at 19, the last odd sequence.
        std::vector<uint8_t> request =
            sequence % 2 == 0 ? Request(SMIFCMD_GET_STATUS, sequence)
                              : simtest::I2cRequest(sequence, 2, 0x40, {0x20, static_cast<uint8_t>(sequence)}, 0);
        ASSERT_TRUE(Send(&channel, request)) << sequence;
        std::vector<uint8_t> answer;
        uint32_t length = 0;
        ASSERT_TRUE(Receive(&channel, &answer, &length)) << sequence;
        EXPECT_EQ(sequence, simtest::Sequence(answer));
        EXPECT_EQ(0u, simtest::ErrorCode(answer));
        EXPECT_EQ(sequence % 2 == 0 ? 104u : 64u, length) << "whole 8-byte units";
    }
    std::vector<uint8_t> registers;
    ASSERT_TRUE(m_pServer->Machine().I2cRegisters(2, 0x40, &registers));
    EXPECT_EQ(19, registers[0x20]);
    // Every one of the 20 requests reached the processor.
    EXPECT_EQ(20u, m_pServer->Machine().Processor().requests);
}

TEST_F(SharedChannelTest, TheEventSignalsWhileAnAnswerWaits) {
    Start();
    Channel channel;
    OpenOk(&channel);
    EXPECT_EQ(os::WIN_ERROR_WAIT_TIMEOUT, channel.event.Wait(0));
    ASSERT_TRUE(Send(&channel, Request(SMIFCMD_GET_STATUS, 1)));
    // Waiting gives the firmware its turn, which answers and signals.
    EXPECT_EQ(0u, channel.event.Wait(1000));
    uint32_t descriptor = 0, length = 0;
    // The answer is taken straight from the ring, without arming the event again.
    EXPECT_TRUE(channel.receive.Take(&descriptor, &length));
    // The wait consumed the signal and nothing else waits.
    EXPECT_EQ(os::WIN_ERROR_WAIT_TIMEOUT, channel.event.Wait(0));
}

TEST_F(SharedChannelTest, AFullSendQueueKeepsTheDescriptorsUntilTheFirmwareRunsAgain) {
    Start(R"({"channelDriver": {"generation": 1, "installed": true}, "faults": {"sendQueueFull": 2}})");
    Channel channel;
    OpenOk(&channel);
    std::vector<uint8_t> answer;
    for (uint16_t sequence = 0; sequence < 2; ++sequence) {
        // The sendQueueFull 2 fault lets two exchanges through; after them no send descriptor is
        // ready.
        ASSERT_TRUE(Send(&channel, Request(SMIFCMD_GET_STATUS, sequence)));
        ASSERT_TRUE(Receive(&channel, &answer));
        EXPECT_EQ(sequence, simtest::Sequence(answer));
    }
    EXPECT_FALSE(Send(&channel, Request(SMIFCMD_GET_STATUS, 2)));
    uint8_t version[80];
    uint32_t returned = 0;
    // The driver-info control gives the firmware a turn, after which the descriptors are free
    // again and the third request goes through.
    ASSERT_EQ(0u,
              channel.connection.Control(CHIF_SHM_IOCTL_DRIVER_INFO, nullptr, 0, version, sizeof version, &returned));
    ASSERT_TRUE(Send(&channel, Request(SMIFCMD_GET_STATUS, 2)));
    ASSERT_TRUE(Receive(&channel, &answer));
    EXPECT_EQ(2, simtest::Sequence(answer));
}

TEST_F(SharedChannelTest, StaleAnswersWaitForFreeReceiveDescriptors) {
    Start(R"({"channelDriver": {"generation": 1, "installed": true}, "faults": {"outOfSequence": 3}})");
    Channel channel;
    OpenOk(&channel);
    ASSERT_TRUE(Send(&channel, Request(SMIFCMD_GET_STATUS, 10)));
    std::vector<uint16_t> sequences;
    std::vector<uint8_t> answer;
    while (sequences.size() < 5 && Receive(&channel, &answer)) sequences.push_back(simtest::Sequence(answer));
    // With outOfSequence 3, three answers with earlier numbers, 7 to 9, come before the one for
    // request 10. Each Receive hands its descriptor back so the next answer fits on the
    // two-descriptor ring.
    EXPECT_EQ((std::vector<uint16_t>{7, 8, 9, 10}), sequences);
}

TEST_F(SharedChannelTest, RuntAnswersClaimMoreThanTheEntryHolds) {
    Start(R"({"channelDriver": {"generation": 1, "installed": true}, "faults": {"runt": 1}})");
    Channel channel;
    OpenOk(&channel);
    ASSERT_TRUE(Send(&channel, Request(SMIFCMD_GET_STATUS, 1)));
    std::vector<uint8_t> answer;
    uint32_t length = 0;
    ASSERT_TRUE(Receive(&channel, &answer, &length));
    // A runt answer: the length in its entry is shorter than the length the packet itself states.
    EXPECT_LT(length, simtest::Length(answer));
}

TEST_F(SharedChannelTest, AdapterResetTearsDownOpenChannels) {
    Start();
    Channel channel;
    OpenOk(&channel);
    // Setting the fault raises the reset word on both rings of the open channel.
    ASSERT_TRUE(m_pServer->Machine().SetFault("adapterReset", true, nullptr));
    EXPECT_TRUE(channel.send.Reset());
    EXPECT_TRUE(channel.receive.Reset());
    uint32_t returned = 0;
    // An open channel can no longer arm its event while the reset is on.
    EXPECT_NE(0u, channel.connection.Control(CHIF_SHM_IOCTL_ARM_RECEIVE_EVENT, nullptr, 0, nullptr, 0, &returned));
    Channel during;
    // Opening still succeeds during the reset, but the new rings come up already reset.
    OpenOk(&during);
    EXPECT_TRUE(during.send.Reset());

    m_pServer->Machine().ClearFaults();
    // Clearing the fault does not revive channels that were reset; only a channel opened
    // afterwards works.
    EXPECT_TRUE(channel.receive.Reset());
    Channel after;
    OpenOk(&after);
    EXPECT_FALSE(after.send.Reset());
    ASSERT_TRUE(Send(&after, Request(SMIFCMD_GET_STATUS, 1)));
    std::vector<uint8_t> answer;
    EXPECT_TRUE(Receive(&after, &answer));
}

TEST_F(SharedChannelTest, UnloadingTheDriverResetsChannelsStillMapped) {
    Start();
    Channel channel;
    OpenOk(&channel);
    ASSERT_TRUE(m_pServer->Machine().SetFault("driverMissing", true, nullptr));
    EXPECT_TRUE(channel.send.Reset());
    // Unloading removes every region file and open channel as well as the control device.
    EXPECT_TRUE(Regions().empty());
    EXPECT_EQ(0u, m_pServer->Machine().OpenChannels());
    os::CDevice control;
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, control.Open(L"\\\\.\\Global\\MrxCiAO0"));
}

TEST_F(SharedChannelTest, AClientThatGoesLeavesNoChannelBehind) {
    Start();
    {
        Channel channel;
        OpenOk(&channel);
        ASSERT_EQ(1u, Regions().size());
        // Reconnect is called while the channel is open, and the channel's handles close when the
        // scope ends.
        ASSERT_TRUE(m_pServer->Reconnect());
    }
    // Nothing of that channel remains, so number 0 is handed out again below.
    EXPECT_TRUE(Regions().empty());
    EXPECT_EQ(0u, m_pServer->Machine().OpenChannels());
    Channel channel;
    OpenOk(&channel);
    EXPECT_STREQ("MrxCiCon0", reinterpret_cast<const char*>(channel.record));
}

}  // namespace

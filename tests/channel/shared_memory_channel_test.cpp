// The shared-memory channel's send and receive over rings in plain memory:
// no driver, no connection object, no receive event.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_objects.h"
#include "channel/channel_status.h"
#include "channel/ring_memory.h"

namespace {

constexpr uint64_t READY = RING_ENTRY_READY;
constexpr uint64_t POSTED = RING_ENTRY_POSTED;

// The channel record stores addresses as integers, so pointers into the test's memory are
// converted to the integer type the record holds.
uint64_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// A channel as the driver leaves it after an open: both send descriptors
// free for the client, both receive descriptors in the firmware's hands.
class SharedMemoryChannelTest : public ::testing::Test {
protected:
    // Send entries 0 and 1 are READY with no length, which makes both send descriptors ready to be
    // taken. Receive entries 0 and 1 are posted at 512 units, the full 4096 bytes, and wait for
    // the firmware. Both producers sit at 2, past those entries.
    SharedMemoryChannelTest() {
        for (CRingMemory* ring : {&m_Send, &m_Recv}) ring->Template() = static_cast<uint32_t>(POSTED);
        m_Send.Entry(0) = CRingMemory::MakeEntry(0, 0, READY);
        m_Send.Entry(1) = CRingMemory::MakeEntry(1, 0, READY);
        m_Send.Producer() = 2;
        m_Recv.Entry(0) = CRingMemory::MakeEntry(0, 512, POSTED);
        m_Recv.Entry(1) = CRingMemory::MakeEntry(1, 512, POSTED);
        m_Recv.Producer() = 2;

        m_pChannel = new SharedMemoryChannel();
        m_pChannel->mode = CHANNEL_MODE_SHARED_MEMORY;
        SharedMemoryRecord& record = m_pChannel->record;
        Describe(&record.driver.sendRing, m_Send);
        Describe(&record.driver.recvRing, m_Recv);
        // The channel rings the doorbell by writing this word, so a test reads it to see whether a
        // packet was announced.
        record.driver.doorbell = Address(&m_Doorbell);
    }
    ~SharedMemoryChannelTest() override { ChannelClose(m_pChannel); }

    // Copies the ring's entry array, descriptor pool and size shift into the record the channel
    // reads its rings from.
    static void Describe(SharedMemoryRing* ring, CRingMemory& memory) {
        RingView view = memory.View();
        ring->entries = Address(view.entries);
        ring->pool = Address(view.pool);
        ring->sizeShift = view.sizeShift;
    }

    // The firmware answers into receive descriptor 0 at the receive ring's
    // consumer position.
    void Answer(const std::vector<uint8_t>& packet, uint32_t descriptor = 0) {
        // A descriptor number outside the pool still makes an entry naming it, but the bytes go
        // into descriptor 0 so the copy stays inside the test's memory.
        std::memcpy(m_Recv.Descriptor(descriptor < 2 ? descriptor : 0), packet.data(), packet.size());
        // The answer lands at the receive consumer index, marked POSTED and READY with the
        // packet's length rounded up to whole units.
        m_Recv.Entry(m_Recv.Consumer()) =
            CRingMemory::MakeEntry(descriptor, static_cast<uint32_t>(RingLengthUnits(packet.size())), POSTED | READY);
    }

    CRingMemory m_Send;
    CRingMemory m_Recv;
    uint32_t m_Doorbell = 0;
    SharedMemoryChannel* m_pChannel = nullptr;
};

TEST_F(SharedMemoryChannelTest, SendPostsPacketAndRingsDoorbell) {
    std::vector<uint8_t> packet(57);
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i + 1);
    uint32_t status = 99;
    // The send takes descriptor 0 from send entry 0, copies the packet into it and posts it at
    // producer 2. The 57 bytes round up to 8 units.
    EXPECT_EQ(ChannelSend(m_pChannel, packet.data(), 57, &status), 57u);
    EXPECT_EQ(status, CHIF_SUCCESS);
    EXPECT_EQ(std::memcmp(m_Send.Descriptor(0), packet.data(), packet.size()), 0);
    EXPECT_EQ(m_Send.Entry(2), CRingMemory::MakeEntry(0, 8, POSTED));
    EXPECT_EQ(m_Send.Producer(), 3u);
    EXPECT_EQ(m_Doorbell, 1u);
}

TEST_F(SharedMemoryChannelTest, SendLongerThanDescriptorPostsItsFirstPart) {
    std::vector<uint8_t> packet(5000, 0xAB);
    packet[4095] = 0x11;
    uint32_t status = 0;
    // Only one 4096-byte descriptor is posted; the send reports the bytes it took and the status
    // flags the rest.
    EXPECT_EQ(ChannelSend(m_pChannel, packet.data(), 5000, &status), 4096u);
    EXPECT_EQ(status, CHIF_MESSAGE_TOO_LARGE);
    EXPECT_EQ(m_Send.Descriptor(0)[4095], 0x11);
    EXPECT_EQ(m_Send.Descriptor(1)[0], 0);  // nothing spilled into the next descriptor
    EXPECT_EQ(m_Send.Entry(2), CRingMemory::MakeEntry(0, 512, POSTED));
    EXPECT_EQ(m_Doorbell, 1u);
}

TEST_F(SharedMemoryChannelTest, SendWithoutFreeDescriptorReportsFullFifo) {
    uint8_t packet[8] = {};
    uint32_t status = 0;
    ASSERT_EQ(ChannelSend(m_pChannel, packet, 8, &status), 8u);
    // The doorbell is cleared after each send so the last check sees only the third send.
    m_Doorbell = 0;
    ASSERT_EQ(ChannelSend(m_pChannel, packet, 8, &status), 8u);
    m_Doorbell = 0;
    // Both descriptors are with the firmware now.
    EXPECT_EQ(ChannelSend(m_pChannel, packet, 8, &status), 0u);
    EXPECT_EQ(status, CHIF_SEND_FIFO_FULL);
    EXPECT_EQ(m_Doorbell, 0u);
}

// A stale posted entry right after the producer leaves no room for the
// packet's entry: nothing is posted, so nothing may be announced either.
TEST_F(SharedMemoryChannelTest, SendIntoAFullRingFailsWithoutTheDoorbell) {
    // Entry 3 follows the producer index 2 and is posted, so the ring has no room for the packet's
    // entry.
    m_Send.Entry(3) = CRingMemory::MakeEntry(0, 0, POSTED);
    uint8_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t status = 0;
    EXPECT_EQ(ChannelSend(m_pChannel, packet, 8, &status), 0u);
    EXPECT_EQ(status, CHIF_SEND_FIFO_FULL);
    EXPECT_EQ(m_Doorbell, 0u);
    EXPECT_EQ(m_Send.Producer(), 2u);
    // The ring slot at the producer stays untouched.
    EXPECT_EQ(m_Send.Entry(2), 0u);
}

TEST_F(SharedMemoryChannelTest, ReceiveDeliversPacketAndReturnsDescriptor) {
    std::vector<uint8_t> answer(57, 0x5A);
    Answer(answer, 1);
    uint8_t buffer[100] = {};
    uint32_t status = 99;
    const uint32_t limit = 20000;
    // 57 bytes arrive as 8 units, so the receive reports 64 bytes.
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, &limit), 64u);  // whole length units
    EXPECT_EQ(status, CHIF_SUCCESS);
    EXPECT_EQ(buffer[56], 0x5A);
    // The descriptor goes back to the firmware at its full size.
    EXPECT_EQ(m_Recv.Entry(2), CRingMemory::MakeEntry(1, 512, POSTED));
    EXPECT_EQ(m_Recv.Consumer(), 1u);
}

TEST_F(SharedMemoryChannelTest, ReceiveIntoSmallerBufferKeepsFirstBytes) {
    std::vector<uint8_t> answer(100);
    for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i);
    Answer(answer);
    uint8_t buffer[16] = {};
    uint32_t status = 99;
    // The buffer is 16 bytes but the limit given is 10, so exactly 10 bytes are copied and byte 10
    // stays zero.
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, 10, &status, nullptr), 10u);
    EXPECT_EQ(status, CHIF_SUCCESS);
    EXPECT_EQ(buffer[9], 9);
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(m_Recv.Entry(2), CRingMemory::MakeEntry(0, 512, POSTED));
    // The rest of the packet is gone: the ring is empty again.
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
}

TEST_F(SharedMemoryChannelTest, EmptyReceiveWithoutWaitingOrWithoutEvent) {
    uint8_t buffer[16];
    uint32_t status = 0;
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
    const uint32_t limit = 500;
    // The test's channel has no receive event, so a receive asked to wait reports polling only
    // instead of the empty fifo.
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, &limit), 0u);
    EXPECT_EQ(status, CHIF_POLLING_ONLY);
}

TEST_F(SharedMemoryChannelTest, AdapterResetEndsEveryTransfer) {
    for (CRingMemory* reset : {&m_Send, &m_Recv}) {
        // Each ring's reset flag is raised in turn, with an answer waiting, to show that either
        // flag stops both directions.
        reset->AdapterReset() = 1;
        Answer(std::vector<uint8_t>(16, 1));
        uint8_t buffer[16] = {};
        uint32_t status = 0;
        EXPECT_EQ(ChannelSend(m_pChannel, buffer, sizeof buffer, &status), 0u);
        EXPECT_EQ(status, CHIF_ADAPTER_RESET);
        EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, nullptr), 0u);
        EXPECT_EQ(status, CHIF_ADAPTER_RESET);
        EXPECT_EQ(m_Doorbell, 0u);
        reset->AdapterReset() = 0;
    }
}

TEST_F(SharedMemoryChannelTest, EntriesNamingNoDescriptorOfThePoolFail) {
    // A READY send entry naming descriptor 7 cannot be used, so the send fails before any
    // doorbell.
    m_Send.Entry(0) = CRingMemory::MakeEntry(7, 0, READY);
    uint8_t packet[8] = {};
    uint32_t status = 0;
    EXPECT_EQ(ChannelSend(m_pChannel, packet, 8, &status), 0u);
    EXPECT_EQ(status, CHIF_FUNCTION_FAILED);
    EXPECT_EQ(m_Doorbell, 0u);

    // The receive entry names descriptor 2, past the pool of two.
    m_Recv.Entry(0) = CRingMemory::MakeEntry(2, 8, POSTED | READY);
    uint8_t buffer[64] = {};
    EXPECT_EQ(ChannelRecv(m_pChannel, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_FUNCTION_FAILED);
}

TEST_F(SharedMemoryChannelTest, MissingStatusPointerDoesNothing) {
    uint8_t packet[8] = {};
    // Without a status pointer the send returns 0 at once: no descriptor is posted and the
    // doorbell is not rung.
    EXPECT_EQ(ChannelSend(m_pChannel, packet, 8, nullptr), 0u);
    EXPECT_EQ(m_Doorbell, 0u);
    EXPECT_EQ(m_Send.Producer(), 2u);
}

}  // namespace

// SMIF responses and descriptor rings from arbitrary bytes. Whatever the
// management processor or the shared ring memory holds, CChannelInterface
// and the channel client must not crash, hang or touch memory outside their
// buffers and the mapped pool.
//
// Input: the first byte chooses the path.
//   even: SMIF. Bytes 1-4: I2C write count, read count, bus, address; then
//         replies, each a flag byte (bit 0: carry the request's own
//         sequence number; bit 7: fail with status (flags >> 1) & 0x3F), a
//         length byte and that many bytes (fewer at the end of the input).
//   odd:  rings. For each of the send and the receive ring: a flag byte
//         (bit 0: adapter reset; bits 4-7: descriptor size shift), template
//         word, consumer and producer indices and the eight entries; then a
//         send length and a receive capacity (16 bits each) and the rest as
//         pool contents.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "channel/channel_objects.h"
#include "channel/channel_ring.h"
#include "channel/channel_status.h"
#include "channel/smif.h"
#include "os/clock.h"
#include "os/process.h"

namespace {

class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}
    uint8_t Byte() { return m_Offset < m_Size ? m_pData[m_Offset++] : 0; }
    uint64_t Little(int width) {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(Byte()) << (8 * i);
        return value;
    }
    size_t Left() const { return m_Size - m_Offset; }
    const uint8_t* Take(size_t count) {
        const uint8_t* at = m_pData + m_Offset;
        m_Offset += count < Left() ? count : Left();
        return at;
    }

private:
    const uint8_t* m_pData;
    size_t m_Size;
    size_t m_Offset = 0;
};

// The firmware answers whatever the input says.
class CScriptedDriver : public IChannelDriverForTesting {
public:
    struct Reply {
        uint8_t flags;
        std::vector<uint8_t> bytes;
    };

    uint32_t Open() override { return CHIF_SUCCESS; }
    void Close() override {}
    uint32_t Send(const uint8_t* packet, uint32_t length, uint32_t* status) override {
        m_LastSequence = length >= 4 ? SmifGet16(packet, SMIF_SEQUENCE_OFFSET) : 0;
        *status = CHIF_SUCCESS;
        return length;
    }
    uint32_t Recv(uint8_t* buffer, uint32_t capacity, uint32_t* status, uint32_t) override {
        if (m_Replies.empty()) {
            *status = CHIF_RECV_FIFO_EMPTY;
            return 0;
        }
        Reply reply = std::move(m_Replies.front());
        m_Replies.pop_front();
        if (reply.flags & 0x80) {
            *status = (reply.flags >> 1) & 0x3F;
            return 0;
        }
        if ((reply.flags & 1) && reply.bytes.size() >= 4)
            SmifPut16(reply.bytes.data(), SMIF_SEQUENCE_OFFSET, m_LastSequence);
        *status = CHIF_SUCCESS;
        const uint32_t count = reply.bytes.size() < capacity ? static_cast<uint32_t>(reply.bytes.size()) : capacity;
        std::memcpy(buffer, reply.bytes.data(), count);
        return count;
    }
    uint32_t DriverInfo(char* text) override {
        std::strcpy(text, "fuzz");
        return CHIF_SUCCESS;
    }

    std::deque<Reply> m_Replies;
    uint16_t m_LastSequence = 0;
};

os::CVirtualClock g_Clock;
CScriptedDriver g_Driver;

void FuzzSmif(CInput& input) {
    static CChannelInterface* s_pChannel = new CChannelInterface;  // lives as long as the process
    const uint8_t writeCount = input.Byte();
    const uint8_t readCount = input.Byte();
    const uint8_t bus = input.Byte();
    const uint8_t address = input.Byte();
    g_Driver.m_Replies.clear();
    while (input.Left() > 0) {
        CScriptedDriver::Reply reply;
        reply.flags = input.Byte();
        const uint8_t length = input.Byte();
        const size_t available = length < input.Left() ? length : input.Left();
        const uint8_t* bytes = input.Take(available);
        reply.bytes.assign(bytes, bytes + available);
        g_Driver.m_Replies.push_back(std::move(reply));
    }

    CChannelInterface& channel = *s_pChannel;
    if (channel.Open() != CHIF_SUCCESS) return;
    channel.UpdateORLAVersion();
    uint8_t write[64] = {};
    uint8_t read[64];
    channel.I2CTransaction(bus, address, write, writeCount % 40, read, readCount % 40);
    channel.HaltDevice();
    channel.ResumeDevice();
    channel.VerifySMIF();
    channel.Close();
}

// A ring as the driver would map it: header, eight entries, a pool large
// enough for two descriptors of the largest size.
struct CFuzzRing {
    alignas(8) uint8_t memory[RING_HEADER_SIZE + 8 * 8];
    std::vector<uint8_t> pool = std::vector<uint8_t>(2u << 15);

    uint8_t* Entries() { return memory + RING_HEADER_SIZE; }
    void Load(CInput& input, SharedMemoryRing* ring) {
        std::memset(memory, 0, sizeof memory);
        const uint8_t flags = input.Byte();
        const uint32_t mask = 7;
        const uint32_t templateBits = static_cast<uint32_t>(input.Little(4));
        const uint32_t reset = flags & 1;
        const uint64_t consumer = input.Little(8);
        const uint64_t producer = input.Little(8);
        std::memcpy(Entries() - RING_INDEX_MASK_OFFSET, &mask, 4);
        std::memcpy(Entries() - RING_TEMPLATE_OFFSET, &templateBits, 4);
        std::memcpy(Entries() - RING_ADAPTER_RESET_OFFSET, &reset, 4);
        std::memcpy(Entries() - RING_CONSUMER_OFFSET, &consumer, 8);
        std::memcpy(Entries() - RING_PRODUCER_OFFSET, &producer, 8);
        for (int i = 0; i < 8; ++i) {
            const uint64_t entry = input.Little(8);
            std::memcpy(Entries() + 8 * i, &entry, 8);
        }
        ring->entries = reinterpret_cast<uintptr_t>(Entries());
        ring->pool = reinterpret_cast<uintptr_t>(pool.data());
        ring->sizeShift = flags >> 4;
    }
};

void FuzzRings(CInput& input) {
    static CFuzzRing s_Send;
    static CFuzzRing s_Recv;
    static uint32_t s_Doorbell;
    SharedMemoryChannel* channel = new SharedMemoryChannel();
    channel->mode = CHANNEL_MODE_SHARED_MEMORY;
    s_Send.Load(input, &channel->record.driver.sendRing);
    s_Recv.Load(input, &channel->record.driver.recvRing);
    channel->record.driver.doorbell = reinterpret_cast<uintptr_t>(&s_Doorbell);
    const uint32_t sendLength = static_cast<uint32_t>(input.Little(2));
    const uint32_t capacity = static_cast<uint32_t>(input.Little(2));
    const size_t poolBytes = input.Left() < s_Recv.pool.size() ? input.Left() : s_Recv.pool.size();
    std::memcpy(s_Recv.pool.data(), input.Take(poolBytes), poolBytes);

    std::vector<uint8_t> packet(sendLength, 0x5A);
    std::vector<uint8_t> buffer(capacity);
    uint32_t status = 0;
    for (int round = 0; round < 3; ++round) {
        ChannelSend(channel, packet.data(), sendLength, &status);
        ChannelRecv(channel, buffer.data(), capacity, &status, nullptr);
    }
    RingTaken taken;
    RingView view{s_Send.Entries(), s_Send.pool.data(), channel->record.driver.sendRing.sizeShift};
    if (RingTake(view, &taken) == RING_TAKE_DONE) RingGive(view, taken.descriptor, taken.length);
    ChannelClose(channel);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    os::SetEnvironmentVariable("ZVFLASHLOG", "/dev/null");
    os::SetClock(&g_Clock);
    SetChannelDriverForTesting(&g_Driver);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CInput input(data, size);
    if (input.Byte() & 1) {
        FuzzRings(input);
    } else {
        FuzzSmif(input);
    }
    return 0;
}

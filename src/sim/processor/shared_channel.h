// A channel of the shared-memory channel driver (generation 1), seen from
// the driver and the management processor's firmware.
//
// Its memory is one region file mapped by the server and by the client:
//   0       send ring header (384 bytes), then 8 entries at 384
//   448     receive ring header, then 8 entries at 832
//   4096    send descriptor pool, 2 x 4096 bytes
//   12288   receive descriptor pool, 2 x 4096 bytes
//   20480   the 32-bit doorbell
// A ring header's words and the entries' fields are the driver's contract
// (abi/channel_driver.h: CHIF_RING_*); the firmware sets the template word
// to CHIF_RING_ENTRY_POSTED. The client posts a
// request by giving its descriptor to the send ring and ringing the doorbell;
// the firmware answers each posted entry and sets its ready bit, which frees
// the descriptor for the client's next take. Responses go into the receive
// descriptors the client has posted, each marked ready with its length.
// Every change of a shared word is a compare-and-swap after a consistent
// double read: the client changes the same words at any moment.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "abi/channel_driver.h"
#include "os/mapped_file.h"
#include "sim/processor/smif_firmware.h"

namespace sim {

constexpr uint64_t REGION_SIZE = 24576;
constexpr uint32_t RING_ENTRY_COUNT = 8;
constexpr uint64_t SEND_RING_ENTRIES = CHIF_RING_HEADER_SIZE;
constexpr uint64_t RECEIVE_RING_ENTRIES = SEND_RING_ENTRIES + RING_ENTRY_COUNT * 8 + CHIF_RING_HEADER_SIZE;
constexpr uint64_t SEND_POOL = 4096;
constexpr uint64_t RECEIVE_POOL = 12288;
constexpr uint64_t DOORBELL = 20480;
constexpr uint32_t DESCRIPTOR_SHIFT = 12;
static_assert((1u << DESCRIPTOR_SHIFT) == CHIF_DESCRIPTOR_SIZE, "descriptor size");

inline uint64_t EntryUnits(uint64_t entry) { return entry & CHIF_RING_ENTRY_LENGTH_MASK; }
inline uint32_t EntryDescriptor(uint64_t entry) {
    return static_cast<uint32_t>((entry >> CHIF_RING_ENTRY_DESCRIPTOR_SHIFT) & CHIF_RING_ENTRY_DESCRIPTOR_MASK);
}
inline uint64_t LengthUnits(uint32_t length) { return length / 8 + (length % 8 != 0 ? 1 : 0); }

// One ring in a mapped region.
class CRing {
public:
    CRing(uint8_t* region, uint64_t entriesOffset, uint64_t poolOffset)
        : m_pEntries(region + entriesOffset), m_pPool(region + poolOffset) {}

    uint64_t Entry(uint64_t index) const;
    bool SwapEntry(uint64_t index, uint64_t expected, uint64_t desired);
    uint64_t Consumer() const;
    uint64_t Producer() const;
    uint32_t Mask() const;
    bool AdapterReset() const;
    void SetAdapterReset();
    uint8_t* Descriptor(uint32_t number) const { return m_pPool + (static_cast<uint64_t>(number) << DESCRIPTOR_SHIFT); }

    // Fresh header and the first `ready` entries holding descriptors 0, 1, ...
    // with the given flag.
    void Initialize(uint64_t flag, uint32_t count, bool adapterReset);

private:
    uint32_t* Word32(uint32_t before) const { return reinterpret_cast<uint32_t*>(m_pEntries - before); }
    uint64_t* Word64(uint32_t before) const { return reinterpret_cast<uint64_t*>(m_pEntries - before); }
    uint64_t* Slot(uint64_t index) const;

    uint8_t* m_pEntries;
    uint8_t* m_pPool;
};

class CSharedChannel {
public:
    CSharedChannel(uint32_t number, uint64_t serial, uint64_t owner)
        : m_Number(number), m_Serial(serial), m_Owner(owner) {}

    // Makes and maps the region file, its rings set up for a fresh channel.
    bool Create(const std::string& path, bool adapterReset);
    // Unmaps and deletes the region file; with torn down the adapter-reset
    // words are set first, for a client that still has it mapped.
    void Destroy(bool tornDown);

    // The firmware's turn: a rung doorbell has the send ring's new requests
    // answered; waiting responses go into free receive descriptors; the
    // receive event is signalled while a response is ready for the client.
    void Run(CSmifFirmware* firmware, CFaultPlan* faults);

    // Plants a stale posted entry right after the send ring's producer, or
    // takes it away again: with it the client can take a free descriptor but
    // cannot give it back.
    void SetSendRingFull(bool full);

    void SetAdapterReset();
    bool IsReset() const;
    // Consumes the receive event's signal.
    bool TakeSignal();

    uint32_t Number() const { return m_Number; }
    uint64_t Serial() const { return m_Serial; }
    uint64_t Owner() const { return m_Owner; }
    const std::string& Path() const { return m_Path; }
    uint32_t& Handles() { return m_Handles; }
    size_t QueuedResponses() const { return m_Queue.size(); }

private:
    void TakeRequests(CSmifFirmware* firmware, bool keep);
    void PostResponses();
    void FreeKept();
    void MarkReady(uint64_t index);

    uint32_t m_Number;
    uint64_t m_Serial;
    uint64_t m_Owner;  // the connection that opened it
    uint32_t m_Handles = 0;
    std::string m_Path;
    os::CMappedFile m_Region;
    uint64_t m_SendCursor = 0;
    uint64_t m_ReceiveCursor = 0;
    std::deque<Packet> m_Queue;
    std::vector<uint64_t> m_Kept;  // send entries answered but not yet freed
    bool m_Signalled = false;
    bool m_StalePlanted = false;
    uint64_t m_StaleIndex = 0;
};

}  // namespace sim

/*
 * Implements the server side of a generation-1 shared-memory channel. CRing reads and
 * compare-and-swaps one ring's header words and 8 entries in the mapped region with sequentially
 * consistent atomics, and CSharedChannel drives a send ring and a receive ring over one region.
 * Create lays both rings out; each Run then clears the doorbell, feeds posted send entries to the
 * firmware, queues its answers and copies them into posted receive entries, marking each ready
 * with its length. Fault-plan values can hold answered send entries back in m_Kept or plant a
 * stale posted entry so the send ring looks full. Once the region is closed or either ring's
 * adapter-reset word is set, Run does nothing.
 */
#include "sim/processor/shared_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

uint64_t Load64(const uint64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
uint32_t Load32(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

// Two equal reads in a row: a value the client is not halfway through.
uint64_t Stable(const uint64_t* word) {
    // Loops until two successive loads agree, then returns that value.
    for (;;) {
        uint64_t first = Load64(word);
        if (Load64(word) == first) return first;
    }
}

}  // namespace

uint64_t* CRing::Slot(uint64_t index) const {
    // Cursors grow without bound and are masked to a slot, so index 9 lands in slot 1 (9 & 7);
    // this needs RING_ENTRY_COUNT to be a power of two.
    return reinterpret_cast<uint64_t*>(m_pEntries) + (index & (RING_ENTRY_COUNT - 1));
}

uint64_t CRing::Entry(uint64_t index) const { return Stable(Slot(index)); }

bool CRing::SwapEntry(uint64_t index, uint64_t expected, uint64_t desired) {
    // A strong compare-and-swap. expected is a local copy, so on failure the value written back
    // into it is dropped and callers re-read with Entry and retry.
    return __atomic_compare_exchange_n(Slot(index), &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Header words sit before the entries, so Word64 and Word32 subtract their offsets from the
// entries' address.
uint64_t CRing::Consumer() const { return Stable(Word64(CHIF_RING_CONSUMER_OFFSET)); }
uint64_t CRing::Producer() const { return Stable(Word64(CHIF_RING_PRODUCER_OFFSET)); }
uint32_t CRing::Mask() const { return Load32(Word32(CHIF_RING_INDEX_MASK_OFFSET)); }
bool CRing::AdapterReset() const { return Load32(Word32(CHIF_RING_ADAPTER_RESET_OFFSET)) != 0; }
void CRing::SetAdapterReset() { __atomic_store_n(Word32(CHIF_RING_ADAPTER_RESET_OFFSET), 1u, __ATOMIC_SEQ_CST); }

void CRing::Initialize(uint64_t flag, uint32_t count, bool adapterReset) {
    // The index mask is stored as 7 for the 8 entries.
    __atomic_store_n(Word32(CHIF_RING_INDEX_MASK_OFFSET), RING_ENTRY_COUNT - 1, __ATOMIC_SEQ_CST);
    __atomic_store_n(Word32(CHIF_RING_TEMPLATE_OFFSET), static_cast<uint32_t>(CHIF_RING_ENTRY_POSTED),
                     __ATOMIC_SEQ_CST);
    __atomic_store_n(Word32(CHIF_RING_ADAPTER_RESET_OFFSET), adapterReset ? 1u : 0u, __ATOMIC_SEQ_CST);
    // All 8 slots are zeroed before the first count are filled, so slots past count start neither
    // posted nor ready.
    for (uint32_t i = 0; i < RING_ENTRY_COUNT; ++i) __atomic_store_n(Slot(i), uint64_t{0}, __ATOMIC_SEQ_CST);
    // Each descriptor starts whole: a client takes its length as the room it has.
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry packs the flag, descriptor number i and the length in 8-byte units; a whole
        // 4096-byte descriptor gives 512 units.
        uint64_t entry =
            flag | static_cast<uint64_t>(i) << CHIF_RING_ENTRY_DESCRIPTOR_SHIFT | LengthUnits(CHIF_DESCRIPTOR_SIZE);
        __atomic_store_n(Slot(i), entry, __ATOMIC_SEQ_CST);
    }
    __atomic_store_n(Word64(CHIF_RING_CONSUMER_OFFSET), uint64_t{0}, __ATOMIC_SEQ_CST);
    // With count 2, slots 0 and 1 hold descriptors, the consumer is at 0 and the producer at 2.
    __atomic_store_n(Word64(CHIF_RING_PRODUCER_OFFSET), uint64_t{count}, __ATOMIC_SEQ_CST);
}

bool CSharedChannel::Create(const std::string& path, bool adapterReset) {
    // On failure m_Path and the cursors stay as they were.
    if (!m_Region.Create(path, REGION_SIZE)) return false;
    m_Path = path;
    CRing send(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL);
    CRing receive(m_Region.Data(), RECEIVE_RING_ENTRIES, RECEIVE_POOL);
    // Send descriptors start free for the client to take; receive ones start
    // posted, in the firmware's hands for its first answers.
    send.Initialize(CHIF_RING_ENTRY_READY, CHIF_DESCRIPTOR_COUNT, adapterReset);
    receive.Initialize(CHIF_RING_ENTRY_POSTED, CHIF_DESCRIPTOR_COUNT, adapterReset);
    // The first CHIF_DESCRIPTOR_COUNT send slots hold free descriptors, not requests, so request
    // scanning starts past them; responses go into posted receive entries from slot 0.
    m_SendCursor = CHIF_DESCRIPTOR_COUNT;
    m_ReceiveCursor = 0;
    return true;
}

void CSharedChannel::Destroy(bool tornDown) {
    if (!m_Region.IsOpen()) return;
    // The reset words are set while the region is still mapped, so a client with the file mapped
    // sees the reset.
    if (tornDown) SetAdapterReset();
    m_Region.Close();
    std::remove(m_Path.c_str());
}

void CSharedChannel::SetSendRingFull(bool full) {
    // Nothing changes when the ring is already in the asked state or the region is closed.
    if (!m_Region.IsOpen() || full == m_StalePlanted) return;
    CRing send(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL);
    if (!full) {
        // The planted entry was a released one before: only its posted bit goes.
        for (;;) {
            // Only the posted bit is cleared, retrying while the client changes the entry between
            // read and swap.
            uint64_t entry = send.Entry(m_StaleIndex);
            if (send.SwapEntry(m_StaleIndex, entry, entry & ~CHIF_RING_ENTRY_POSTED)) break;
        }
        m_StalePlanted = false;
        return;
    }
    for (;;) {
        // The slot right after the producer is the one the client would give back next.
        uint64_t index = send.Producer() + 1;
        uint64_t entry = send.Entry(index);
        if ((entry & CHIF_RING_ENTRY_POSTED) != 0) return;  // full already
        // If the producer moved between the two reads, the slot is chosen again.
        if (send.Producer() + 1 != index) continue;
        if (!send.SwapEntry(index, entry, entry | CHIF_RING_ENTRY_POSTED)) continue;
        m_StaleIndex = index;
        m_StalePlanted = true;
        return;
    }
}

void CSharedChannel::SetAdapterReset() {
    if (!m_Region.IsOpen()) return;
    CRing(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL).SetAdapterReset();
    CRing(m_Region.Data(), RECEIVE_RING_ENTRIES, RECEIVE_POOL).SetAdapterReset();
}

bool CSharedChannel::IsReset() const {
    // A closed region counts as reset.
    if (!m_Region.IsOpen()) return true;
    return CRing(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL).AdapterReset() ||
           CRing(m_Region.Data(), RECEIVE_RING_ENTRIES, RECEIVE_POOL).AdapterReset();
}

bool CSharedChannel::TakeSignal() {
    bool signalled = m_Signalled;
    m_Signalled = false;
    return signalled;
}

void CSharedChannel::MarkReady(uint64_t index) {
    CRing send(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL);
    for (;;) {
        uint64_t entry = send.Entry(index);
        // Nothing is done when the entry is no longer posted or is already ready.
        if ((entry & CHIF_RING_ENTRY_POSTED) == 0 || (entry & CHIF_RING_ENTRY_READY) != 0)
            return;  // the client moved on
        if (send.SwapEntry(index, entry, entry | CHIF_RING_ENTRY_READY)) return;
    }
}

void CSharedChannel::FreeKept() {
    for (uint64_t index : m_Kept) MarkReady(index);
    m_Kept.clear();
}

void CSharedChannel::TakeRequests(CSmifFirmware* firmware, bool keep) {
    CRing send(m_Region.Data(), SEND_RING_ENTRIES, SEND_POOL);
    // At most 8 entries are walked per call, and the walk stops at the first one that is not
    // posted or is already ready.
    for (uint32_t walked = 0; walked < RING_ENTRY_COUNT; ++walked) {
        uint64_t entry = send.Entry(m_SendCursor);
        if ((entry & CHIF_RING_ENTRY_POSTED) == 0 || (entry & CHIF_RING_ENTRY_READY) != 0) return;
        uint32_t descriptor = EntryDescriptor(entry);
        // An entry naming a descriptor beyond the pool yields no request, but it is still kept or
        // marked ready and the cursor still advances.
        if (descriptor < CHIF_DESCRIPTOR_COUNT) {
            const uint8_t* packet = send.Descriptor(descriptor);
            // The bytes read are the entry's units times 8, capped at the descriptor: 3 units
            // gives 24 bytes.
            uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(EntryUnits(entry) * 8, CHIF_DESCRIPTOR_SIZE));
            Packet copy(packet, packet + available);
            // The packet's first 16-bit word is taken as its length, capped at the bytes copied;
            // fewer than 2 bytes leaves the copy's size.
            size_t length = copy.size() >= 2 ? std::min<size_t>(GetU16(copy.data()), copy.size()) : copy.size();
            // A length field below the header still hands over the header, so
            // the firmware can refuse it with an answer.
            length = std::max<size_t>(length, std::min<size_t>(SMIF_REQUEST_HEADER_SIZE, copy.size()));
            for (Packet& response : firmware->Answer(copy.data(), length)) m_Queue.push_back(std::move(response));
        }
        // Kept entries are answered but stay unready until FreeKept runs.
        if (keep) {
            m_Kept.push_back(m_SendCursor);
        } else {
            MarkReady(m_SendCursor);
        }
        ++m_SendCursor;
    }
}

void CSharedChannel::PostResponses() {
    CRing receive(m_Region.Data(), RECEIVE_RING_ENTRIES, RECEIVE_POOL);
    while (!m_Queue.empty()) {
        uint64_t entry = receive.Entry(m_ReceiveCursor);
        // Responses that find no free receive entry stay queued for a later Run.
        if ((entry & CHIF_RING_ENTRY_POSTED) == 0 || (entry & CHIF_RING_ENTRY_READY) != 0) return;
        uint32_t descriptor = EntryDescriptor(entry);
        Packet& response = m_Queue.front();
        uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(EntryUnits(entry) * 8, CHIF_DESCRIPTOR_SIZE));
        uint32_t length =
            descriptor < CHIF_DESCRIPTOR_COUNT ? std::min<uint32_t>(room, static_cast<uint32_t>(response.size())) : 0;
        if (length > 0) std::memcpy(receive.Descriptor(descriptor), response.data(), length);
        // The length field is replaced by the copied length in units: 20 bytes gives 3.
        uint64_t posted = (entry & ~CHIF_RING_ENTRY_LENGTH_MASK) | CHIF_RING_ENTRY_READY | LengthUnits(length);
        // If the client changed the entry, the same cursor is tried again with a fresh read.
        if (!receive.SwapEntry(m_ReceiveCursor, entry, posted)) continue;
        m_Queue.pop_front();
        ++m_ReceiveCursor;
    }
}

void CSharedChannel::Run(CSmifFirmware* firmware, CFaultPlan* faults) {
    if (!m_Region.IsOpen() || IsReset()) return;
    // The send-ring-full fault is applied or removed on every run.
    SetSendRingFull(faults->sendRingFull);
    // Kept entries are freed only once the sendQueueFull count is zero.
    if (!m_Kept.empty() && faults->sendQueueFull == 0) FreeKept();
    uint32_t* doorbell = reinterpret_cast<uint32_t*>(m_Region.Data() + DOORBELL);
    // The doorbell is cleared atomically, so a ring during this run is seen by the next one.
    if (__atomic_exchange_n(doorbell, 0u, __ATOMIC_SEQ_CST) != 0) {
        TakeRequests(firmware, TakeCount(&faults->sendQueueFull));
    }
    PostResponses();
    CRing receive(m_Region.Data(), RECEIVE_RING_ENTRIES, RECEIVE_POOL);
    // The signal is raised while the entry at the receive consumer is ready and stays set until
    // TakeSignal clears it.
    if ((receive.Entry(receive.Consumer()) & CHIF_RING_ENTRY_READY) != 0) m_Signalled = true;
}

}  // namespace sim

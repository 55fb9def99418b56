// A descriptor ring and its pool in plain memory, laid out as the shared-
// memory driver maps them, for driving the ring code without a driver.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "channel/channel_ring.h"

class CRingMemory {
public:
    explicit CRingMemory(uint32_t entryCount = 8, uint32_t sizeShift = 12)
        : m_Words((RING_HEADER_SIZE + entryCount * 8) / 8),
          m_Pool(RING_DESCRIPTOR_COUNT << sizeShift),
          m_SizeShift(sizeShift) {
        Word32(RING_INDEX_MASK_OFFSET) = entryCount - 1;
    }

    RingView View() { return RingView{Entries(), m_Pool.data(), m_SizeShift}; }

    uint64_t& Entry(uint64_t index) { return reinterpret_cast<uint64_t*>(Entries())[index & Mask()]; }
    uint64_t& Consumer() { return Word64(RING_CONSUMER_OFFSET); }
    uint64_t& Producer() { return Word64(RING_PRODUCER_OFFSET); }
    uint32_t& Template() { return Word32(RING_TEMPLATE_OFFSET); }
    uint32_t& AdapterReset() { return Word32(RING_ADAPTER_RESET_OFFSET); }
    uint32_t Mask() { return Word32(RING_INDEX_MASK_OFFSET); }
    uint8_t* Descriptor(uint32_t number) { return m_Pool.data() + (static_cast<size_t>(number) << m_SizeShift); }

    // The other side's view of an entry it posts: descriptor, length units
    // and the given flags.
    static uint64_t MakeEntry(uint32_t descriptor, uint32_t units, uint64_t flags, uint64_t cycle = 0) {
        return (cycle << 24) | flags | (static_cast<uint64_t>(descriptor) << RING_ENTRY_DESCRIPTOR_SHIFT) | units;
    }

private:
    uint8_t* Entries() { return reinterpret_cast<uint8_t*>(m_Words.data()) + RING_HEADER_SIZE; }
    uint64_t& Word64(uint32_t before) { return *reinterpret_cast<uint64_t*>(Entries() - before); }
    uint32_t& Word32(uint32_t before) { return *reinterpret_cast<uint32_t*>(Entries() - before); }

    std::vector<uint64_t> m_Words;  // header and entries, 8-byte aligned
    std::vector<uint8_t> m_Pool;
    uint32_t m_SizeShift;
};

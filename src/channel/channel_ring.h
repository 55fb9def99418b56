// The descriptor rings of the shared-memory channel driver. A ring is an
// array of 64-bit entries (a power of two of them) with a header before it,
// shared with the driver and the management processor, so every change of an
// index or entry is a 64-bit compare-and-swap after a consistent double read.
#pragma once

#include <cstdint>

#include "abi/channel_driver.h"

// Header words, in bytes before the first entry.
constexpr uint32_t RING_INDEX_MASK_OFFSET = CHIF_RING_INDEX_MASK_OFFSET;
constexpr uint32_t RING_TEMPLATE_OFFSET = CHIF_RING_TEMPLATE_OFFSET;
constexpr uint32_t RING_ADAPTER_RESET_OFFSET = CHIF_RING_ADAPTER_RESET_OFFSET;
constexpr uint32_t RING_CONSUMER_OFFSET = CHIF_RING_CONSUMER_OFFSET;
constexpr uint32_t RING_PRODUCER_OFFSET = CHIF_RING_PRODUCER_OFFSET;
constexpr uint32_t RING_HEADER_SIZE = CHIF_RING_HEADER_SIZE;

// Entry fields.
constexpr uint64_t RING_ENTRY_LENGTH_MASK = CHIF_RING_ENTRY_LENGTH_MASK;
constexpr uint32_t RING_ENTRY_DESCRIPTOR_SHIFT = CHIF_RING_ENTRY_DESCRIPTOR_SHIFT;
constexpr uint64_t RING_ENTRY_DESCRIPTOR_MASK = CHIF_RING_ENTRY_DESCRIPTOR_MASK;
constexpr uint64_t RING_ENTRY_READY = CHIF_RING_ENTRY_READY;
constexpr uint64_t RING_ENTRY_POSTED = CHIF_RING_ENTRY_POSTED;
constexpr uint64_t RING_ENTRY_FIELDS = CHIF_RING_ENTRY_FIELDS;

// The channel asks for two descriptors per direction: a ring entry naming any
// other descriptor points outside the pool.
constexpr uint32_t RING_DESCRIPTOR_COUNT = CHIF_DESCRIPTOR_COUNT;

// A ring as the driver maps it into this process.
struct RingView {
    uint8_t* entries;    // first entry; the header lies before it
    uint8_t* pool;       // descriptor pool
    uint32_t sizeShift;  // descriptor size = 1 << sizeShift
};

enum RingTakeResult {
    RING_TAKE_EMPTY,    // no descriptor ready
    RING_TAKE_DONE,     // a descriptor was taken
    RING_TAKE_INVALID,  // an entry was taken but names no descriptor of the pool
};

struct RingTaken {
    uint32_t descriptor = 0;
    uint32_t length = 0;         // bytes, at most the descriptor size
    uint8_t* address = nullptr;  // null unless RING_TAKE_DONE
};

// Released entry: fields cleared, cycle count one up.
inline uint64_t RingReleasedEntry(uint64_t entry) { return (entry | RING_ENTRY_FIELDS) + 1; }

// Length units of a byte count, rounded up.
inline uint64_t RingLengthUnits(uint32_t length) { return length / 8 + (length % 8 != 0 ? 1 : 0); }

inline uint32_t RingDescriptorSize(const RingView& ring) { return 1u << (ring.sizeShift & 0xF); }

// Header words.
uint32_t RingIndexMask(const RingView& ring);
uint32_t RingTemplateBits(const RingView& ring);
bool RingAdapterReset(const RingView& ring);

// Takes the next ready descriptor, helping a producer that posted without
// advancing its index.
RingTakeResult RingTake(const RingView& ring, RingTaken* taken);

// Posts a descriptor with a byte length; false when the ring is full.
bool RingGive(const RingView& ring, uint32_t descriptor, uint32_t length);

/*
 * Moves descriptor numbers through a ring of 64-bit entries in shared memory, without locks.
 * RingGive posts an entry at the producer count, and RingTake consumes the entry at the consumer
 * count. The header words sit at fixed byte offsets before the entries. Each step reads a
 * snapshot, rereads it to confirm nothing moved, and changes words only by compare-and-swap, so a
 * racing party shows up as a failed swap and a retry.
 */
#include "channel/channel_ring.h"

namespace {

// A header field lies offsetBefore bytes before the first entry, so RingView needs only the
// entries pointer to reach it.
uint64_t* Word64(const RingView& ring, uint32_t offsetBefore) {
    return reinterpret_cast<uint64_t*>(ring.entries - offsetBefore);
}

uint32_t* Word32(const RingView& ring, uint32_t offsetBefore) {
    return reinterpret_cast<uint32_t*>(ring.entries - offsetBefore);
}

uint64_t* Entry(const RingView& ring, uint64_t index) {
    return reinterpret_cast<uint64_t*>(ring.entries) + (index & RingIndexMask(ring));
}

uint64_t Load(uint64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }

bool Swap(uint64_t* word, uint64_t expected, uint64_t desired) {
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

}  // namespace

uint32_t RingIndexMask(const RingView& ring) {
    return __atomic_load_n(Word32(ring, RING_INDEX_MASK_OFFSET), __ATOMIC_SEQ_CST);
}

uint32_t RingTemplateBits(const RingView& ring) {
    return __atomic_load_n(Word32(ring, RING_TEMPLATE_OFFSET), __ATOMIC_SEQ_CST);
}

bool RingAdapterReset(const RingView& ring) {
    return __atomic_load_n(Word32(ring, RING_ADAPTER_RESET_OFFSET), __ATOMIC_SEQ_CST) != 0;
}

RingTakeResult RingTake(const RingView& ring, RingTaken* taken) {
    uint64_t* consumer = Word64(ring, RING_CONSUMER_OFFSET);
    uint64_t* producer = Word64(ring, RING_PRODUCER_OFFSET);
    for (;;) {
        const uint64_t c = Load(consumer);
        const uint64_t p = Load(producer);
        uint64_t* previousSlot = Entry(ring, c - 1);
        uint64_t* slot = Entry(ring, c);
        const uint64_t previous = Load(previousSlot);
        const uint64_t entry = Load(slot);
        if (Load(consumer) != c || Load(producer) != p || Load(previousSlot) != previous || Load(slot) != entry) {
            continue;
        }

        // An entry taken earlier whose release was lost.
        if (previous & RING_ENTRY_POSTED) Swap(previousSlot, previous, RingReleasedEntry(previous));

        if (!(entry & RING_ENTRY_READY)) {
            *taken = RingTaken();
            return RING_TAKE_EMPTY;
        }
        // A ready entry at the consumer slot while both counts are equal means a producer posted
        // but did not advance. The producer is advanced on its behalf here, and the snapshot is
        // taken again.
        if (c == p) {
            Swap(producer, p, p + 1);
            continue;
        }
        // Winning the consumer swap claims the entry. The release swap that follows may lose, and
        // a later take repairs that through the posted bit of the previous slot.
        if (!Swap(consumer, c, c + 1)) continue;
        Swap(slot, entry, RingReleasedEntry(entry));

        // The entry is consumed either way; only a descriptor of our pool is
        // handed out, and never longer than a descriptor.
        taken->descriptor = static_cast<uint32_t>((entry >> RING_ENTRY_DESCRIPTOR_SHIFT) & RING_ENTRY_DESCRIPTOR_MASK);
        const uint32_t size = RingDescriptorSize(ring);
        // The length field counts 8-byte units and is cut to the descriptor size: 600 units is
        // 4800 bytes, handed out as 4096 when descriptors are that size.
        const uint32_t length = static_cast<uint32_t>(entry & RING_ENTRY_LENGTH_MASK) * 8;
        taken->length = length < size ? length : size;
        if (taken->descriptor >= RING_DESCRIPTOR_COUNT) {
            taken->address = nullptr;
            return RING_TAKE_INVALID;
        }
        // Descriptors are laid end to end in the pool: descriptor 1 with a size shift of 12 starts
        // 4096 bytes in.
        taken->address = ring.pool + (static_cast<uintptr_t>(taken->descriptor) << (ring.sizeShift & 0xF));
        return RING_TAKE_DONE;
    }
}

bool RingGive(const RingView& ring, uint32_t descriptor, uint32_t length) {
    uint64_t* producer = Word64(ring, RING_PRODUCER_OFFSET);
    // Each field kept within its own bits, so a long length cannot spill
    // into the descriptor number.
    const uint64_t fields =
        (RingLengthUnits(length) & RING_ENTRY_LENGTH_MASK) |
        ((static_cast<uint64_t>(descriptor) & RING_ENTRY_DESCRIPTOR_MASK) << RING_ENTRY_DESCRIPTOR_SHIFT);
    // Helping a producer that did not advance passes each entry at most once;
    // a ring with every entry posted is full, not a reason to spin.
    uint64_t helped = 0;
    for (;;) {
        const uint64_t p = Load(producer);
        uint64_t* slot = Entry(ring, p);
        uint64_t* nextSlot = Entry(ring, p + 1);
        const uint64_t entry = Load(slot);
        const uint64_t next = Load(nextSlot);
        if (Load(producer) != p || Load(slot) != entry || Load(nextSlot) != next) continue;

        if (entry & RING_ENTRY_POSTED) {
            if (helped++ > RingIndexMask(ring)) return false;
            Swap(producer, p, p + 1);
            continue;
        }
        // A posted next slot is read as a full ring, so the slot just ahead of the producer is
        // never filled.
        if (next & RING_ENTRY_POSTED) return false;
        if (!Swap(slot, entry, entry | RingTemplateBits(ring) | fields)) continue;
        // This advance may lose to a party that already moved the count; the entry is posted
        // either way.
        Swap(producer, p, p + 1);
        return true;
    }
}

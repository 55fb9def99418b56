// The client's side of a shared-memory channel, written for the tests from
// the ring entry format: take a ready descriptor, give one back, ring the
// doorbell. Indices and entries change by compare-and-swap after a
// consistent double read, as the firmware's side expects.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "abi/channel_driver.h"

namespace simtest {

// Gives tests the client's half of one ring. entries points at the slot array, the shared indices
// and settings sit at fixed byte offsets below it, and pool holds the descriptors, each 1 << shift
// bytes. Take and Give read the indices and slots twice and retry until both reads agree. They
// then change them only by compare-and-swap, moving forward an index another party left behind.
constexpr uint64_t READY = CHIF_RING_ENTRY_READY;
constexpr uint64_t POSTED = CHIF_RING_ENTRY_POSTED;

struct RingClient {
    uint8_t* entries = nullptr;
    uint8_t* pool = nullptr;
    uint32_t shift = 0;

    uint64_t* Word(uint32_t before) const { return reinterpret_cast<uint64_t*>(entries - before); }
    uint32_t Word32(uint32_t before) const {
        return __atomic_load_n(reinterpret_cast<uint32_t*>(entries - before), __ATOMIC_SEQ_CST);
    }
    uint32_t Mask() const { return Word32(CHIF_RING_INDEX_MASK_OFFSET); }
    uint32_t Template() const { return Word32(CHIF_RING_TEMPLATE_OFFSET); }
    bool Reset() const { return Word32(CHIF_RING_ADAPTER_RESET_OFFSET) != 0; }
    // Indices grow without bound and the ring's mask picks the slot, e.g. mask 7 maps index 9 to
    // slot 1.
    uint64_t* Slot(uint64_t index) const { return reinterpret_cast<uint64_t*>(entries) + (index & Mask()); }
    static uint64_t Load(uint64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
    static bool Swap(uint64_t* word, uint64_t expected, uint64_t desired) {
        return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    }
    // Sets the low 24 bits and adds one, which clears them and carries into bit 24: 0x00800A00
    // becomes 0x01000000.
    static uint64_t Released(uint64_t entry) { return (entry | 0xFFFFFF) + 1; }
    uint64_t Consumer() const { return Load(Word(256)); }
    uint64_t Producer() const { return Load(Word(128)); }
    uint64_t Entry(uint64_t index) const { return Load(Slot(index)); }

    // False when no descriptor is ready.
    bool Take(uint32_t* descriptor, uint32_t* length) {
        for (;;) {
            uint64_t c = Load(Word(256)), p = Load(Word(128));
            uint64_t before = Load(Slot(c - 1)), entry = Load(Slot(c));
            if (Load(Word(256)) != c || Load(Word(128)) != p || Load(Slot(c - 1)) != before || Load(Slot(c)) != entry)
                continue;
            if (before & POSTED) Swap(Slot(c - 1), before, Released(before));
            if (!(entry & READY)) return false;
            // The entry is ready but the producer index has not moved past it yet, so the producer
            // is advanced for the giver and the slots are read again.
            if (c == p) {
                Swap(Word(128), p, p + 1);
                continue;
            }
            if (!Swap(Word(256), c, c + 1)) continue;
            Swap(Slot(c), entry, Released(entry));
            *descriptor = static_cast<uint32_t>((entry >> 10) & 0xFFF);
            *length = static_cast<uint32_t>(entry & 0x3FF) * 8;
            return true;
        }
    }

    bool Give(uint32_t descriptor, uint32_t length) {
        uint64_t fields =
            ((length / 8 + (length % 8 != 0 ? 1 : 0)) & 0x3FF) | (static_cast<uint64_t>(descriptor) & 0xFFF) << 10;
        for (;;) {
            uint64_t p = Load(Word(128));
            uint64_t entry = Load(Slot(p)), next = Load(Slot(p + 1));
            if (Load(Word(128)) != p || Load(Slot(p)) != entry || Load(Slot(p + 1)) != next) continue;
            // An already posted slot means another give filled it without moving the producer, so
            // the producer is moved and the give retries.
            if (entry & POSTED) {
                Swap(Word(128), p, p + 1);
                continue;
            }
            // A posted next slot means the ring is full, so nothing is given.
            if (next & POSTED) return false;
            // The fields are ORed onto the entry as it stands, keeping the bits Released carried
            // above bit 24.
            if (!Swap(Slot(p), entry, entry | Template() | fields)) continue;
            // A failed swap means another party already advanced the producer, so the give still
            // counts.
            Swap(Word(128), p, p + 1);
            return true;
        }
    }

    uint8_t* Descriptor(uint32_t number) const { return pool + (static_cast<uint64_t>(number) << shift); }
};

}  // namespace simtest

/*
 * Tests the ring-entry helpers on CRingMemory, a ring in plain memory with header words (producer,
 * consumer, template, adapter reset), masked entries and a pool of two descriptors. Each 64-bit
 * entry keeps a cycle count from bit 24 up. Below it sit a descriptor number, a length in 8-byte
 * units and the READY and POSTED flags. RingGive posts at the producer index with the template
 * bits. The other side answers by setting READY in place. RingTake then hands the entry out at the
 * consumer index and releases it. Cases step the free-running indices and the flags through empty,
 * full, stale and out-of-pool states.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "channel/channel_ring.h"
#include "channel/ring_memory.h"

namespace {

constexpr uint64_t READY = RING_ENTRY_READY;
constexpr uint64_t POSTED = RING_ENTRY_POSTED;

// Releasing clears every bit below 24 and adds one to the count above it, so 5<<24 plus flags and
// units becomes 6<<24. An all-ones entry carries out of bit 63 and ends as 0.
TEST(RingEntryTest, ReleaseClearsFieldsAndCountsCycles) {
    struct Case {
        uint64_t entry;
        uint64_t released;
    } cases[] = {
        {0, 1ull << 24},
        {READY | POSTED | (1u << 10) | 8, 1ull << 24},
        {(5ull << 24) | READY | 0x3FF, 6ull << 24},
        {(0xFFFFFFFFFEull << 24) | POSTED, 0xFFFFFFFFFFull << 24},
        {~0ull, 0},  // the cycle count wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(RingReleasedEntry(c.entry), c.released);
    }
}

TEST(RingEntryTest, LengthUnitsRoundUp) {
    // Units are bytes divided by 8, rounded up: 57 gives (57+7)/8 = 8, and 4096 gives 512. Zero
    // bytes stay zero units.
    const uint32_t lengths[][2] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {57, 8}, {100, 13}, {4096, 512}};
    for (const auto& c : lengths) EXPECT_EQ(RingLengthUnits(c[0]), c[1]) << c[0];
}

TEST(RingTest, GivePostsWithTemplateAndTakeReturnsIt) {
    CRingMemory memory;
    // Only the template's bits reach the posted entry, here POSTED.
    memory.Template() = static_cast<uint32_t>(POSTED);
    memory.Producer() = 2;
    // 57 bytes become 8 units, written with descriptor 1 at producer index 2.
    ASSERT_TRUE(RingGive(memory.View(), 1, 57));
    EXPECT_EQ(memory.Entry(2), CRingMemory::MakeEntry(1, 8, POSTED));
    EXPECT_EQ(memory.Producer(), 3u);

    // The other side answers in place; the consumer then takes it.
    memory.Consumer() = 2;
    memory.Entry(2) |= READY;
    RingTaken taken;
    ASSERT_EQ(RingTake(memory.View(), &taken), RING_TAKE_DONE);
    EXPECT_EQ(taken.descriptor, 1u);
    EXPECT_EQ(taken.length, 64u);
    EXPECT_EQ(taken.address, memory.Descriptor(1));
    EXPECT_EQ(memory.Consumer(), 3u);
    // The cycle count went from 0 to 1 and the descriptor, units and flags are gone.
    EXPECT_EQ(memory.Entry(2), 1ull << 24);  // released: fields clear, one cycle
}

TEST(RingTest, TakeFromEmptyRingChangesNothing) {
    CRingMemory memory;
    memory.Consumer() = memory.Producer() = 5;
    memory.Entry(5) = CRingMemory::MakeEntry(0, 8, POSTED);  // posted, not yet answered
    RingTaken taken;
    // A non-null address going in shows that an empty take resets the output.
    taken.address = memory.Descriptor(0);
    // The entry is POSTED but not READY, so there is nothing to take.
    EXPECT_EQ(RingTake(memory.View(), &taken), RING_TAKE_EMPTY);
    EXPECT_EQ(taken.address, nullptr);
    EXPECT_EQ(taken.length, 0u);
    EXPECT_EQ(memory.Consumer(), 5u);
    EXPECT_EQ(memory.Producer(), 5u);
    EXPECT_EQ(memory.Entry(5), CRingMemory::MakeEntry(0, 8, POSTED));
}

TEST(RingTest, TakeHelpsProducerThatDidNotAdvance) {
    CRingMemory memory;
    memory.Consumer() = memory.Producer() = 3;
    // The entry at the producer is already answered though the producer never moved past it. Take
    // advances the producer to 4 and then takes it: 2 units, 16 bytes.
    memory.Entry(3) = CRingMemory::MakeEntry(0, 2, READY | POSTED);
    RingTaken taken;
    ASSERT_EQ(RingTake(memory.View(), &taken), RING_TAKE_DONE);
    EXPECT_EQ(memory.Producer(), 4u);
    EXPECT_EQ(memory.Consumer(), 4u);
    EXPECT_EQ(taken.length, 16u);
}

TEST(RingTest, TakeReleasesPreviousEntryLeftPosted) {
    CRingMemory memory;
    memory.Consumer() = 4;
    memory.Producer() = 6;
    // The entry just before the consumer still holds fields, with cycle count 7. Take releases it
    // to cycle 8 before looking at the consumer's own entry.
    memory.Entry(3) = CRingMemory::MakeEntry(1, 3, POSTED | READY, 7);
    memory.Entry(4) = CRingMemory::MakeEntry(0, 1, READY);
    RingTaken taken;
    ASSERT_EQ(RingTake(memory.View(), &taken), RING_TAKE_DONE);
    EXPECT_EQ(memory.Entry(3), 8ull << 24);
    // Also when nothing is ready to take.
    memory.Entry(4) = CRingMemory::MakeEntry(1, 3, POSTED, 2);
    EXPECT_EQ(RingTake(memory.View(), &taken), RING_TAKE_EMPTY);
    EXPECT_EQ(memory.Entry(4), 3ull << 24);
}

TEST(RingTest, GiveHelpsProducerAndStopsAtFullRing) {
    CRingMemory memory;
    memory.Producer() = 6;
    memory.Entry(6) = CRingMemory::MakeEntry(0, 1, POSTED);  // posted without advancing
    // Entry 6 is already posted, so Give moves past it and writes at 7 with the default template
    // 0, leaving the producer at 8.
    ASSERT_TRUE(RingGive(memory.View(), 1, 8));
    EXPECT_EQ(memory.Entry(7), CRingMemory::MakeEntry(1, 1, 0));
    EXPECT_EQ(memory.Producer(), 8u);

    // The entry after the producer still posted: full, nothing written.
    memory.Entry(8) = 0;
    memory.Entry(9) = CRingMemory::MakeEntry(0, 1, POSTED);
    // The slot to write (8) is free, but the one after it (9) is posted, so Give returns false and
    // leaves both the slot and the producer as they were.
    EXPECT_FALSE(RingGive(memory.View(), 0, 8));
    EXPECT_EQ(memory.Entry(8), 0u);
    EXPECT_EQ(memory.Producer(), 8u);
}

TEST(RingTest, GiveToRingWithEveryEntryPostedReportsFull) {
    CRingMemory memory;
    for (uint32_t i = 0; i < 8; ++i) memory.Entry(i) = CRingMemory::MakeEntry(0, 1, POSTED);
    // With every slot posted, Give reports full rather than moving the producer around the ring.
    EXPECT_FALSE(RingGive(memory.View(), 1, 8));
}

TEST(RingTest, GiveKeepsEachFieldInItsBits) {
    CRingMemory memory;
    memory.Entry(0) = 9ull << 24;  // a released entry keeps its cycle count
    // 8200 bytes make 1025 units. Only the low bits, 1, land in the units field, so nothing spills
    // into its neighbours and the cycle count 9 survives.
    ASSERT_TRUE(RingGive(memory.View(), 1, 1024 * 8 + 8));
    EXPECT_EQ(memory.Entry(0), CRingMemory::MakeEntry(1, 1, 0, 9));
}

// Free-running indices wrap through the masked entries; each pass releases
// every slot once, so all cycle counts grow together.
TEST(RingTest, ManyPassesWrapAroundAndCountCycles) {
    struct Case {
        const char* what;
        uint64_t start;
    } cases[] = {{"from zero", 0}, {"across the 64-bit index wrap", ~0ull - 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRingMemory memory;
        memory.Template() = static_cast<uint32_t>(POSTED);
        // The second case starts 20 short of the 64-bit wrap, so the indices overflow midway and
        // Entry must still mask them onto slots 0 to 7.
        memory.Consumer() = memory.Producer() = c.start;
        const uint32_t passes = 5;
        for (uint32_t i = 0; i < 8 * passes; ++i) {
            const uint32_t descriptor = i % 2;
            // The length walks through unit counts 1 to 40; for example i=3 gives 25 bytes, so 4
            // units and 32 bytes taken.
            const uint32_t length = 8 * (i % 50) + 1;
            ASSERT_TRUE(RingGive(memory.View(), descriptor, length));
            // Entry indexes by the same free-running value as the ring, so c.start + i is the slot
            // just given.
            memory.Entry(c.start + i) |= READY;  // answered
            RingTaken taken;
            ASSERT_EQ(RingTake(memory.View(), &taken), RING_TAKE_DONE);
            EXPECT_EQ(taken.descriptor, descriptor);
            EXPECT_EQ(taken.length, static_cast<uint32_t>(RingLengthUnits(length) * 8));
            EXPECT_EQ(taken.address, memory.Descriptor(descriptor));
        }
        EXPECT_EQ(memory.Consumer(), c.start + 8 * passes);
        EXPECT_EQ(memory.Producer(), c.start + 8 * passes);
        // Forty give/take pairs over 8 slots release each slot five times.
        for (uint32_t slot = 0; slot < 8; ++slot) EXPECT_EQ(memory.Entry(slot), uint64_t{passes} << 24) << slot;
    }
}

// Entries come from the other side: a descriptor outside the two of the
// pool is consumed but never handed out, and a length never runs past its
// descriptor.
TEST(RingTest, EntriesOutsideThePoolAreRefused) {
    struct Case {
        const char* what;
        uint32_t sizeShift;
        uint32_t descriptor;
        uint32_t units;
        RingTakeResult result;
        uint32_t length;
    } cases[] = {
        {"last descriptor", 12, 1, 512, RING_TAKE_DONE, 4096},
        {"descriptor past the pool", 12, 2, 8, RING_TAKE_INVALID, 64},
        {"largest descriptor number", 12, 0xFFF, 8, RING_TAKE_INVALID, 64},
        {"length past the descriptor", 12, 1, 0x3FF, RING_TAKE_DONE, 4096},
        {"length past a small descriptor", 6, 1, 100, RING_TAKE_DONE, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Eight entries with descriptors of 1 << sizeShift bytes: 4096 for 12, 64 for 6.
        CRingMemory memory(8, c.sizeShift);
        // Producer 1 makes entry 0 the one waiting to be taken.
        memory.Producer() = 1;
        memory.Entry(0) = CRingMemory::MakeEntry(c.descriptor, c.units, READY | POSTED);
        RingTaken taken;
        EXPECT_EQ(RingTake(memory.View(), &taken), c.result);
        // An out-of-pool descriptor still reports its unit length, 8 units giving 64. A length
        // over the descriptor is cut to the descriptor size: 0x3FF units give 4096, and 100 units
        // with 64-byte descriptors give 64.
        EXPECT_EQ(taken.length, c.length);
        EXPECT_EQ(taken.address, c.result == RING_TAKE_DONE ? memory.Descriptor(c.descriptor) : nullptr);
        // The consumer moves past the entry whether it is handed out or refused.
        EXPECT_EQ(memory.Consumer(), 1u);
    }
}

TEST(RingTest, HeaderWords) {
    // Sixteen entries give the index mask 15.
    CRingMemory memory(16);
    memory.Template() = 0x800000;
    EXPECT_EQ(RingIndexMask(memory.View()), 15u);
    EXPECT_EQ(RingTemplateBits(memory.View()), 0x800000u);
    EXPECT_FALSE(RingAdapterReset(memory.View()));
    memory.AdapterReset() = 1;
    EXPECT_TRUE(RingAdapterReset(memory.View()));
}

}  // namespace

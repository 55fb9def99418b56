/*
 * Tests a little-endian writer and reader pair. EveryField writes one of each field kind, and
 * ReadEveryField reads them back in the same order and compares each value. The tests check the
 * byte order and that cutting the frame at any length leaves the reader failed. They also check
 * that a block length past the frame's end fails and makes later reads return zero, and that
 * unread trailing bytes leave AtEnd false.
 */
#include <gtest/gtest.h>

#include <vector>

#include "abi/channel_driver.h"
#include "os/sim_wire.h"

namespace {

using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using os::simwire::Fixup;

// Each writer method is used once, with an empty block among them; ReadEveryField must read the
// fields in this same order.
CWireWriter EveryField() {
    CWireWriter writer;
    writer.U8(0xA5);
    writer.U16(0xBEEF);
    writer.U32(0x01020304);
    writer.U64(0x1122334455667788ull);
    writer.Text("\\\\.\\Global\\ORLACHIF");
    const uint8_t block[] = {0, 1, 2, 0xFF};
    writer.Bytes(block, sizeof block);
    writer.Bytes(nullptr, 0);
    Fixup fixup;
    fixup.recordOffset = CHIF_SHM_RECORD_SEND_RING;
    fixup.regionPath = "/state/chif/channel-0.mem";
    fixup.regionSize = 0x10000;
    fixup.regionOffset = 384;
    writer.Fix(fixup);
    return writer;
}

// Reads what EveryField wrote; false when a value differs.
bool ReadEveryField(CWireReader& reader) {
    // Each `&=` still evaluates its read after an earlier mismatch, so every field is read even
    // from a cut frame.
    bool same = reader.U8() == 0xA5;
    same &= reader.U16() == 0xBEEF;
    same &= reader.U32() == 0x01020304;
    same &= reader.U64() == 0x1122334455667788ull;
    same &= reader.Text() == "\\\\.\\Global\\ORLACHIF";
    same &= reader.Bytes() == std::vector<uint8_t>({0, 1, 2, 0xFF});
    same &= reader.Bytes().empty();
    Fixup fixup = reader.Fix();
    same &= fixup.recordOffset == CHIF_SHM_RECORD_SEND_RING && fixup.regionPath == "/state/chif/channel-0.mem" &&
            fixup.regionSize == 0x10000 && fixup.regionOffset == 384;
    return same;
}

TEST(SimWireTest, FieldsRoundTripLittleEndian) {
    CWireWriter writer = EveryField();
    const std::vector<uint8_t>& bytes = writer.Data();
    // u8, then the u16 low byte first.
    ASSERT_GE(bytes.size(), 3u);
    // Byte 0 holds the u8, so 0xBEEF sits at bytes 1 and 2 as EF then BE.
    EXPECT_EQ(bytes[1], 0xEF);
    EXPECT_EQ(bytes[2], 0xBE);
    CWireReader reader(bytes);
    EXPECT_TRUE(ReadEveryField(reader));
    EXPECT_TRUE(reader.Ok());
    EXPECT_TRUE(reader.AtEnd());
}

TEST(SimWireTest, EveryShortenedFrameIsRefused) {
    std::vector<uint8_t> bytes = EveryField().Data();
    // Every proper prefix is tried, from empty up to one byte short, and each one must leave Ok
    // false by the end of the reads.
    for (size_t length = 0; length < bytes.size(); ++length) {
        CWireReader reader(bytes.data(), length);
        ReadEveryField(reader);
        EXPECT_FALSE(reader.Ok()) << "cut to " << length << " bytes";
    }
}

TEST(SimWireTest, BlockLengthBeyondTheFrameFailsAndLaterFieldsAreZero) {
    // After the 4-byte length, 4 bytes remain: 5 exceeds them by one, and 0xFFFFFFFF tries a
    // length at the 32-bit limit.
    for (uint32_t announced : {5u, 0xFFFFFFFFu}) {
        CWireWriter writer;
        writer.U32(announced);
        writer.U32(0x01020304);
        CWireReader reader(writer.Data());
        EXPECT_TRUE(reader.Bytes().empty());
        EXPECT_FALSE(reader.Ok());
        // The bytes the block would have covered are not read as the next field.
        EXPECT_EQ(reader.U32(), 0u);
        EXPECT_FALSE(reader.Ok());
    }
}

// Ok stays true with one byte unread; only AtEnd shows the leftover.
TEST(SimWireTest, LeftoverBytesAreVisible) {
    CWireWriter writer;
    writer.U32(7);
    writer.U8(1);
    CWireReader reader(writer.Data());
    EXPECT_EQ(reader.U32(), 7u);
    EXPECT_TRUE(reader.Ok());
    EXPECT_FALSE(reader.AtEnd());
}

}  // namespace

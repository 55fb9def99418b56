// The power controller model: its register protocol, families and layouts,
// the keyhole, programming sessions, reset, every fault it injects, its
// state across a restart, and its answers through the management processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/board/power_controller.h"
#include "sim/board/sha256.h"
#include "sim/processor/smif_firmware.h"
#include "power_controller_rig.h"
#include "sim_test_support.h"

namespace {

using nlohmann::json;
using simtest::CControllerRig;
using simtest::MakeRecord;

// The record type for data bytes, which MakeRecord puts in the fourth byte.
constexpr uint8_t DATA = 0x00;
// The record type whose two data bytes set the upper 16 bits of the address for the data records
// after it: under upper 0x0030, address 0x0010 lands at 0x300010.
constexpr uint8_t UPPER = 0x04;
// A record with no data, address 0 and type 1; the checksum 0xFF makes the five bytes sum to
// 0x100. The boot loader takes it as a reset, and the running firmware refuses it.
const std::vector<uint8_t> RESET_PACKET = {0x00, 0x00, 0x00, 0x01, 0xFF};

// Two upper-case hex digits and a space per byte, so a failing comparison shows which bytes
// differ; the four-char buffer holds "XX " and its terminator.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t value : bytes) {
        std::snprintf(byte, sizeof byte, "%02X ", value);
        text += byte;
    }
    return text;
}

TEST(PowerControllerTest, RegisterTransactions) {
    // One Beryl controller takes every case in table order, so later reads see earlier writes. A
    // read sends the register number and its two's complement. It gets back the low byte, the high
    // byte and a checksum: 0x1C holding 0x1234 answers 34 12 BA, since 0x34 + 0x12 + 0xBA = 0x100.
    // The status answers 0x1000 for version 1.0.
    CControllerRig rig(json{{"family", "beryl"}, {"registers", {{"0x1C", 0x1234}}}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    struct Case {
        const char* what;
        std::vector<uint8_t> write;
        size_t readCount;
        bool acknowledged;
        std::vector<uint8_t> answer;
    };
    // A write sends register, low byte, high byte and checksum, then reads one byte. For 0x16 with
    // 0x1234 the three bytes sum to 0x5C, so the checksum and the echo are 0xA4. A write with a
    // wrong checksum is acknowledged, but it echoes the checksum it expected, 0xE1 for 0x1E with
    // 0x01, and stores nothing.
    const Case cases[] = {
        {"read 0x1C", {0x1C, 0xE4}, 3, true, {0x34, 0x12, 0xBA}},
        {"read status: version 1.0", {0x00, 0x00}, 3, true, {0x00, 0x10, 0xF0}},
        {"read 0x10", {0x10, 0xF0}, 3, true, {0x00, 0x00, 0x00}},
        {"read with a bad request checksum", {0x1C, 0xE5}, 3, false, {}},
        {"write 0x1234 to 0x16", {0x16, 0x34, 0x12, 0xA4}, 1, true, {0xA4}},
        {"write with a bad checksum", {0x1E, 0x01, 0x00, 0x00}, 1, true, {0xE1}},
        {"read back 0x16", {0x16, 0xEA}, 3, true, {0x34, 0x12, 0xBA}},
        {"0x1E was not written", {0x1E, 0xE2}, 3, true, {0x00, 0x00, 0x00}},
        {"write 1 read 3", {0x1C}, 3, false, {}},
        {"write 2 read 2", {0x1C, 0xE4}, 2, false, {}},
        {"write 4 read 0", {0x16, 0x34, 0x12, 0xA4}, 0, false, {}},
        {"nothing at all", {}, 0, false, {}},
        {"a record in running firmware", RESET_PACKET, 0, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(c.acknowledged, rig.Transfer(c.write, c.readCount, &answer)) << c.what;
        // An unacknowledged transaction has no answer to compare.
        if (c.acknowledged) {
            EXPECT_EQ(Hex(c.answer), Hex(answer)) << c.what;
        }
    }
}

TEST(PowerControllerTest, ReadOnlyBitsKeepTheirValues) {
    // Cinder acting as Beryl: the status register ignores writes, register 0x02 keeps its family
    // code in the high byte, and 0x6A keeps its two mode bits while its other bits take what is
    // written.
    CControllerRig rig(json{{"family", "cinder"}, {"actingAs", "beryl"}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    struct Case {
        uint8_t number;
        uint16_t written;
        uint16_t reads;
    };
    const Case cases[] = {
        {0x00, 0xFFFF, 0x1000},                          // the status register is the controller's own
        {0x02, 0xFFFF, 0x07FF},                          // family code 7 in the high byte
        {0x02, 0x0000, 0x0700}, {0x6A, 0x0000, 0x0080},  // acting as Beryl: mode 2 in bits 6-7
        {0x6A, 0xFFFF, 0xFFBF},
    };
    // Each case writes and then reads back, so the value read shows which bits the write could
    // change. Writing 0xFFFF to 0x6A reads 0xFFBF, with bit 6 held at 0 for mode 2.
    for (const Case& c : cases) {
        EXPECT_TRUE(rig.Write(c.number, c.written));
        EXPECT_EQ(c.reads, rig.Read(c.number)) << std::hex << int(c.number) << " " << c.written;
    }
}

TEST(PowerControllerTest, FamilyCodesFlagsAndLayouts) {
    struct Case {
        json settings;
        uint8_t code;
        uint8_t mode;
        uint8_t control;
        uint8_t keyhole;
    };
    // Each case gives the family code read from the high byte of 0x02, the mode from bits 6-7 of
    // 0x6A, and the control and keyhole registers that unlock the controller. Alder and plain
    // Cinder and Dunlin use 0x16 and 0x5C. Beryl and the controllers acting as Beryl use 0x18 and
    // 0x36, and so does Cinder acting as Alder with flagsMode 2.
    const Case cases[] = {
        {{{"family", "alder"}}, 2, 0, 0x16, 0x5C},
        {{{"family", "alder"}, {"familyCode", 1}}, 1, 0, 0x16, 0x5C},
        {{{"family", "beryl"}}, 4, 0, 0x18, 0x36},
        {{{"family", "cinder"}}, 7, 1, 0x16, 0x5C},
        {{{"family", "cinder"}, {"actingAs", "beryl"}}, 7, 2, 0x18, 0x36},
        {{{"family", "dunlin"}}, 12, 1, 0x16, 0x5C},
        {{{"family", "dunlin"}, {"actingAs", "beryl"}}, 12, 2, 0x18, 0x36},
        {{{"family", "dunlin"}, {"actingAs", "beryl"}, {"flagsMode", 3}}, 12, 3, 0x18, 0x36},
        {{{"family", "cinder"}, {"flagsMode", 0}}, 7, 0, 0x16, 0x5C},
        {{{"family", "cinder"}, {"actingAs", "alder"}, {"flagsMode", 2}}, 7, 2, 0x18, 0x36},
        {{{"family", "dunlin"}, {"familyCode", 0}}, 0, 1, 0x16, 0x5C},
    };
    for (const Case& c : cases) {
        json settings = c.settings;
        // With no unlock polls, the status read right after the unlock write already sees the boot
        // loader.
        settings["unlockPolls"] = 0;
        CControllerRig rig(settings);
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        EXPECT_EQ(c.code, rig.Read(0x02) >> 8) << c.settings;
        EXPECT_EQ(c.mode, (rig.Read(0x6A) >> 6) & 3) << c.settings;
        // The other layout's control and keyhole registers open nothing.
        uint8_t otherControl = c.control == 0x16 ? 0x18 : 0x16;
        uint8_t otherKeyhole = c.keyhole == 0x5C ? 0x36 : 0x5C;
        EXPECT_TRUE(rig.Write(otherControl, 0x0080));
        EXPECT_TRUE(rig.Write(otherKeyhole, sim::CPowerController::UNLOCK_VALUE));
        // Bit 3 of the status is set while the boot loader runs.
        EXPECT_EQ(0, rig.Status() & 0x08) << c.settings;
        EXPECT_TRUE(rig.Write(c.control, 0x0080));
        EXPECT_TRUE(rig.Write(c.keyhole, sim::CPowerController::UNLOCK_VALUE));
        // The boot loader's status has no version, only bit 3, so it reads exactly 0x0008.
        EXPECT_EQ(0x0008, rig.Status()) << c.settings;
    }
}

TEST(PowerControllerTest, RefusedSettings) {
    // Each of these must fail to create a controller and leave an error message. They cover a
    // missing, unknown or non-string family, Alder acting as Beryl, Cinder acting as itself, and
    // flagsMode 4. They also cover a familyCode above one byte, a version with major 16 or no
    // minor, and a preset for the status register. The rest are register numbers or values that do
    // not fit, a name that is not a number, defaults outside the layout, negative polls and an
    // unknown key.
    const json refused[] = {
        json::object(),
        {{"family", "oak"}},
        {{"family", 2}},
        {{"family", "alder"}, {"actingAs", "beryl"}},
        {{"family", "cinder"}, {"actingAs", "cinder"}},
        {{"family", "cinder"}, {"flagsMode", 4}},
        {{"family", "beryl"}, {"familyCode", 256}},
        {{"family", "beryl"}, {"version", "16.0"}},
        {{"family", "beryl"}, {"version", "1"}},
        {{"family", "beryl"}, {"registers", {{"0x00", 1}}}},
        {{"family", "beryl"}, {"registers", {{"0x100", 1}}}},
        {{"family", "beryl"}, {"registers", {{"0x1C", 65536}}}},
        {{"family", "beryl"}, {"registers", {{"r1", 1}}}},
        {{"family", "beryl"}, {"defaults", {{"0x20", 0}}}},  // an Alder layout register only
        {{"family", "alder"}, {"defaults", {{"0x6C", 0}}}},  // a Cinder and Dunlin register only
        {{"family", "beryl"}, {"programPolls", -1}},
        {{"family", "beryl"}, {"colour", "green"}},
    };
    for (const json& settings : refused) {
        CControllerRig rig(settings);
        EXPECT_FALSE(rig.Ok()) << settings;
        EXPECT_FALSE(rig.Error().empty()) << settings;
    }
}

// Register 0x1C is read before each status read: only status reads count.
TEST(PowerControllerTest, TheKeyholeOpensAfterItsPollsOnlyWithUpdatesEnabled) {
    struct Case {
        const char* what;
        uint32_t unlockPolls;
        uint16_t control;
        uint16_t value;
        bool neverTakes;
        int closedReads;  // -1: it never opens
    };
    // Control 0x00FF also has bit 7 set and opens the keyhole, while 0x007F lacks it. A keyhole
    // value other than the one the opening cases write never opens it, and neither does the
    // unlockNeverTakes fault.
    const Case cases[] = {
        {"no polls", 0, 0x0080, 0x4D2B, false, 0},       {"one poll", 1, 0x0080, 0x4D2B, false, 1},
        {"three polls", 3, 0x00FF, 0x4D2B, false, 3},    {"updates disabled", 0, 0x007F, 0x4D2B, false, -1},
        {"another value", 0, 0x0080, 0x4D2C, false, -1}, {"unlockNeverTakes", 0, 0x0080, 0x4D2B, true, -1},
    };
    for (const Case& c : cases) {
        // unlockPolls is the number of status reads that still show the firmware after the unlock
        // write: with 3, three reads give 0x1000 before 0x0008.
        CControllerRig rig(json{{"family", "beryl"}, {"unlockPolls", c.unlockPolls}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Faults().unlockNeverTakes = c.neverTakes;
        ASSERT_TRUE(rig.Write(0x18, c.control));
        ASSERT_TRUE(rig.Write(0x36, c.value));
        int closed = 0;
        // At most ten status reads. A keyhole that never opens leaves closed at 10, which is what
        // a case of -1 expects.
        while (closed < 10) {
            rig.Read(0x1C);
            uint16_t status = rig.Status();
            if (status & 0x08) {
                EXPECT_EQ(0x0008, status) << c.what << ": no version in the boot loader";
                break;
            }
            // Before the keyhole opens, the running firmware reports its default version 1.0 as
            // 0x1000.
            EXPECT_EQ(0x1000, status) << c.what;
            ++closed;
        }
        EXPECT_EQ(c.closedReads < 0 ? 10 : c.closedReads, closed) << c.what;
        EXPECT_EQ(c.closedReads >= 0, rig.Controller().BootLoaderRunning()) << c.what;
    }
}

TEST(PowerControllerTest, EachRecordIsInProgressForItsPolls) {
    // For each value of programPolls, every record shows status 0x000F, the boot loader bit with
    // all three low bits set, for that many reads, and then 0x0008.
    for (uint32_t polls : {0u, 1u, 3u}) {
        CControllerRig rig(json{{"family", "alder"}, {"programPolls", polls}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Unlock();
        for (int record = 0; record < 2; ++record) {
            // The two records go to 0x100 and 0x110, four bytes each; byte 0x112 holds the second
            // record's third byte, 3.
            ASSERT_TRUE(rig.Send(MakeRecord(DATA, static_cast<uint16_t>(0x100 + 16 * record), {1, 2, 3, 4})));
            for (uint32_t i = 0; i < polls; ++i) EXPECT_EQ(0x000F, rig.Status()) << polls << " polls, read " << i;
            EXPECT_EQ(0x0008, rig.Status()) << polls << " polls";
        }
        EXPECT_EQ(2u, rig.Controller().RecordsProgrammed());
        EXPECT_EQ(3, rig.Controller().Flash().Byte(0x112));
    }
}

// Before: after the unlock (which set the control register's bit 7).
// After: once the first record of the session was taken.
TEST(PowerControllerTest, ASessionErasesTheFlashAndSetsTheConfigurationBack) {
    // A register's expected value after the unlock and again after the session's first record.
    struct Register {
        uint8_t number;
        uint16_t before;
        uint16_t after;
    };
    struct Case {
        json settings;
        std::vector<Register> registers;
    };
    // Alder: control register 0x16 keeps the unlock's bit 7 but bit 0 drops to its default 0, 0x1C
    // goes to its default 0xAAAA, and 0x1A and 0x5A, which have no default, go to 0. Register 0x70
    // is reset for Cinder acting as Beryl but kept for Beryl. Dunlin keeps its family code 12 in
    // the high byte of 0x02, so 0x0055 reads 0x0C55 and the default 0x0011 reads 0x0C11.
    const Case cases[] = {
        {{{"family", "alder"},
          {"registers", {{"0x16", 0x0001}, {"0x1C", 0x1111}, {"0x1A", 0x2222}, {"0x18", 0x3333}, {"0x5A", 0x4444}}},
          {"defaults", {{"0x1C", 0xAAAA}, {"0x20", 0x5555}, {"0x16", 0}}}},
         {{0x16, 0x0081, 0x0080},  // bit 0 only
          {0x1C, 0x1111, 0xAAAA},
          {0x1A, 0x2222, 0x0000},
          {0x18, 0x3333, 0x3333},  // not a configuration register of the Alder layout
          {0x20, 0x5555, 0x5555},  // a register not given starts at its default
          {0x5A, 0x4444, 0x0000}}},
        {{{"family", "beryl"}, {"registers", {{"0x2C", 7}, {"0x20", 8}, {"0x70", 9}}}, {"defaults", {{"0x2C", 1}}}},
         {{0x2C, 7, 1}, {0x20, 8, 8}, {0x70, 9, 9}, {0x18, 0x0080, 0x0080}}},
        {{{"family", "cinder"}, {"actingAs", "beryl"}, {"registers", {{"0x70", 9}, {"0x76", 10}}}},
         {{0x70, 9, 0}, {0x76, 10, 10}}},
        {{{"family", "dunlin"},
          {"registers", {{"0x02", 0x0055}, {"0x76", 0x7777}, {"0x6C", 1}}},
          {"defaults", {{"0x02", 0x0011}}}},
         {{0x02, 0x0C55, 0x0C11}, {0x76, 0x7777, 0}, {0x6C, 1, 0}}},
    };
    for (const Case& c : cases) {
        CControllerRig rig(c.settings);
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        // Unlock sets bit 7 of the control register, so 0x16 reads 0x0081 for Alder and 0x18 reads
        // 0x0080 for Beryl.
        rig.Unlock();
        for (const Register& r : c.registers)
            EXPECT_EQ(r.before, rig.Read(r.number)) << c.settings << " " << int(r.number);
        // The image's hash before the session, to see that the erase changes it.
        std::string unprogrammed = rig.Controller().Flash().ProgramSha256();
        // Entering the boot loader leaves the image alone; the first record
        // (an extended address one counts) erases it.
        uint8_t major = 0, minor = 0;
        EXPECT_TRUE(rig.Controller().Flash().Version(&major, &minor));
        // An upper-address record with upper 0 is the session's first record. It erases all of
        // program memory and stores nothing itself.
        EXPECT_EQ(0, rig.Program(MakeRecord(UPPER, 0, {0, 0})));
        EXPECT_FALSE(rig.Controller().Flash().Version(&major, &minor)) << c.settings;
        for (const Register& r : c.registers)
            EXPECT_EQ(r.after, rig.Read(r.number)) << c.settings << " " << int(r.number);
        // Erased program memory is PROGRAM_SIZE bytes of 0xFF.
        std::vector<uint8_t> erased(sim::CFlashMemory::PROGRAM_SIZE, 0xFF);
        EXPECT_EQ(sim::Sha256Hex(erased.data(), erased.size()), rig.Controller().Flash().ProgramSha256());
        EXPECT_NE(unprogrammed, rig.Controller().Flash().ProgramSha256());
        // Later records of the session add to it.
        EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0200, {0xAB})));
        EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0201, {0xCD})));
        EXPECT_EQ(0xAB, rig.Controller().Flash().Byte(0x200));
        // Three records, the upper-address one included.
        EXPECT_EQ(3u, rig.Controller().RecordsProgrammed());
    }
}

TEST(PowerControllerTest, AResetRunsTheFirmwareOnlyFromAValidImage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> versionWord;  // bytes at 0x0FFE (minor) and 0x0FFF (major); empty: none
        bool runs;
        uint16_t status;
    };
    // The firmware status puts the major version in the top four bits and the minor in the next
    // four, so 2.3 reads 0x2300 and 15.15 reads 0xFF00. A major of 16 or an erased minor is not a
    // valid word, and the boot loader stays.
    const Case cases[] = {
        {"version 2.3", {0x03, 0x02}, true, 0x2300}, {"version 15.15", {0x0F, 0x0F}, true, 0xFF00},
        {"version 0.0", {0x00, 0x00}, true, 0x0000}, {"no version word", {}, false, 0x0008},
        {"major 16", {0x00, 0x10}, false, 0x0008},   {"minor erased", {0xFF, 0x01}, false, 0x0008},
    };
    for (const Case& c : cases) {
        // With resetPolls 2, the first two status reads after the reset packet still show the boot
        // loader, and the third shows the outcome.
        CControllerRig rig(json{{"family", "alder"}, {"resetPolls", 2}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Unlock();
        // This first record starts the session, so the erased image has no old version word and
        // only the case's own record can supply one.
        EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0000, {0x12, 0x34})));
        if (!c.versionWord.empty()) {
            EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0FFE, c.versionWord)));
        }
        ASSERT_TRUE(rig.Send(RESET_PACKET));
        EXPECT_EQ(0x0008, rig.Status()) << c.what;
        EXPECT_EQ(0x0008, rig.Status()) << c.what;
        EXPECT_EQ(c.status, rig.Status()) << c.what;
        EXPECT_EQ(c.runs, !rig.Controller().BootLoaderRunning()) << c.what;
        // A controller left in its boot loader takes records and resets again.
        std::vector<uint8_t> answer;
        // Only a controller left in its boot loader acknowledges another reset packet; running
        // firmware refuses records.
        EXPECT_EQ(!c.runs, rig.Transfer(RESET_PACKET, 0, &answer)) << c.what;
    }
}

TEST(PowerControllerTest, AResetWithoutRecordsKeepsTheImage) {
    // Without a record no session starts, so nothing is erased and the reset runs the configured
    // version 2.7 as 0x2700.
    CControllerRig rig(json{{"family", "beryl"}, {"version", "2.7"}, {"resetPolls", 0}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    std::string image = rig.Controller().Flash().ProgramSha256();
    rig.Unlock();
    ASSERT_TRUE(rig.Send(RESET_PACKET));
    EXPECT_EQ(0x2700, rig.Status());
    EXPECT_EQ(image, rig.Controller().Flash().ProgramSha256());
}

TEST(PowerControllerTest, BytesUnderAnUpperAddressAreKeptApart) {
    // A data record lands at the upper address times 0x10000 plus its own address. Bytes there are
    // counted by ExtendedCount, while those under upper 0 go to program memory.
    CControllerRig rig(json{{"family", "alder"}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    // The line decodes to count 2, address 0, type 4 and data 00 30, so the upper address becomes
    // 0x0030; its checksum 0xCA brings the sum to 0x100.
    EXPECT_EQ(0, rig.Program(simtest::DecodeHexLine(":020000040030CA")));
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0010, {1, 2, 3, 4})));
    EXPECT_EQ(0, rig.Program(MakeRecord(UPPER, 0, {0, 0})));
    // Back under upper 0, one byte goes to 0x0010 in program memory, and 0x0011 stays erased.
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0010, {9})));
    const sim::CFlashMemory& flash = rig.Controller().Flash();
    EXPECT_EQ(4u, flash.ExtendedCount());
    EXPECT_EQ(1, flash.Byte(0x300010));
    EXPECT_EQ(4, flash.Byte(0x300013));
    EXPECT_EQ(9, flash.Byte(0x0010));
    EXPECT_EQ(0xFF, flash.Byte(0x0011));
    // The top of the address space takes a block that ends exactly there.
    EXPECT_EQ(0, rig.Program(MakeRecord(UPPER, 0, {0xFF, 0xFF})));
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0xFFFC, {5, 6, 7, 8})));
    // The last of the four bytes lands on 0xFFFFFFFF, and four more extended bytes bring the count
    // to 8.
    EXPECT_EQ(8, flash.Byte(0xFFFFFFFF));
    EXPECT_EQ(8u, flash.ExtendedCount());
}

TEST(PowerControllerTest, BadRecordsAreRefusedWithTheirStatus) {
    // Each refused record puts its code in the low three bits of the status and stores nothing;
    // the code stays until the next record, which then succeeds.
    std::vector<uint8_t> badChecksum = MakeRecord(DATA, 0x0100, {1, 2});
    // Flipping the checksum's low bit breaks the sum.
    badChecksum.back() ^= 1;
    std::vector<uint8_t> tooShort = MakeRecord(DATA, 0x0100, {1, 2});
    // The count says three bytes, but two follow.
    tooShort[0] = 3;
    // One less in the checksum makes up for the one added to the count, so the sum stays right and
    // only the length is wrong.
    tooShort.back() = static_cast<uint8_t>(tooShort.back() - 1);
    // From 0xFFF0, sixteen bytes end at 0xFFFF, the last byte of program memory; seventeen would
    // reach 0x10000.
    std::vector<uint8_t> sixteen(16, 0x5A), seventeen(17, 0x5A);
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> before;  // records sent first
        std::vector<uint8_t> record;
        uint8_t status;
        bool stores;
    };
    // A bad checksum, a wrong length and a one-byte upper address give 2; the unknown types 2 and
    // 5 give 5. Data past program memory, or past 0xFFFFFFFF under upper 0xFFFF, gives 4.
    const Case cases[] = {
        {"bad checksum", {}, badChecksum, 2, false},
        {"count and length differ", {}, tooShort, 2, false},
        {"type 2", {}, MakeRecord(0x02, 0x0000, {0x10, 0x00}), 5, false},
        {"type 5", {}, MakeRecord(0x05, 0x0000, {0, 0, 0x10, 0}), 5, false},
        {"upper address of one byte", {}, MakeRecord(UPPER, 0x0000, {0x30}), 2, false},
        {"past program memory", {}, MakeRecord(DATA, 0xFFF0, seventeen), 4, false},
        {"to the end of program memory", {}, MakeRecord(DATA, 0xFFF0, sixteen), 0, true},
        {"past the address space", {MakeRecord(UPPER, 0, {0xFF, 0xFF})}, MakeRecord(DATA, 0xFFF0, seventeen), 4, false},
    };
    for (const Case& c : cases) {
        CControllerRig rig(json{{"family", "alder"}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Unlock();
        // A first record starts the session and erases, so the snapshot below only sees what the
        // case's own records change.
        EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0000, {0x77})));
        for (const std::vector<uint8_t>& record : c.before) EXPECT_EQ(0, rig.Program(record)) << c.what;
        json flash = rig.Controller().Flash().SaveState();
        EXPECT_EQ(c.status, rig.Program(c.record)) << c.what;
        // Comparing the saved flash state shows whether the record stored anything.
        EXPECT_EQ(c.stores, flash != rig.Controller().Flash().SaveState()) << c.what;
        // The counter includes the first record, the preparatory ones and a stored case record;
        // refused records are not counted.
        EXPECT_EQ(1u + c.before.size() + (c.stores ? 1 : 0), rig.Controller().RecordsProgrammed()) << c.what;
        // The error stays until the next record.
        EXPECT_EQ(0x0008 | c.status, rig.Status()) << c.what;
        EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0001, {0x78}))) << c.what;
    }
    CControllerRig rig(json{{"family", "alder"}});
    rig.Unlock();
    std::vector<uint8_t> answer;
    // Four bytes are one short of the smallest record (count, two address bytes, type, checksum),
    // so the boot loader does not acknowledge them.
    EXPECT_FALSE(rig.Transfer({0x00, 0x00, 0x00, 0x00}, 0, &answer)) << "four bytes are no record";
}

// x: the transaction was not acknowledged.
TEST(PowerControllerTest, NotAcknowledgedTransactions) {
    struct Case {
        const char* name;
        json value;
        const char* pattern;
        json left;  // the fault as the plan writes it afterwards
    };
    // controllerNakAt N refuses the Nth transaction and then clears itself. controllerNakEvery
    // counts down: N strikes the Nth transaction and every Nth after it, while "N:k" strikes the
    // kth first. "3:1" strikes 1, 4 and 7, and after eight transactions the next strike is two
    // away, so the plan writes "3:2". A plain N is written back when the countdown is at N.
    const Case cases[] = {
        {"controllerNakAt", 3, "..x.....", nullptr},  {"controllerNakAt", 1, "x.......", nullptr},
        {"controllerNakEvery", 3, "..x..x..", "3:1"}, {"controllerNakEvery", "3:1", "x..x..x.", "3:2"},
        {"controllerNakEvery", 1, "xxxxxxxx", 1},
    };
    for (const Case& c : cases) {
        CControllerRig rig(json{{"family", "beryl"}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        std::string error;
        ASSERT_TRUE(rig.Faults().Set(c.name, c.value, &error)) << error;
        std::string pattern;
        uint16_t value = 0;
        // Eight transactions on register 0x1C, alternating reads and writes.
        for (int i = 0; i < 8; ++i) {
            // Reads and writes alike.
            bool acknowledged = i % 2 == 0 ? rig.Read(0x1C, &value) : rig.Write(0x1C, static_cast<uint16_t>(i));
            pattern += acknowledged ? "." : "x";
        }
        EXPECT_EQ(c.pattern, pattern) << c.name << " " << c.value;
        json faults = rig.Faults().ToJson();
        // A fault that has cleared is absent from ToJson, so value() falls back to null, which the
        // At cases expect.
        EXPECT_EQ(c.left, faults.value(c.name, json())) << c.name << " " << c.value;
    }
}

// x: the answer's checksum (a read's) or echo (a write's) was wrong. A read
// with a bad request checksum is not acknowledged and is no register access.
TEST(PowerControllerTest, WrongChecksumsInAnswers) {
    struct Case {
        const char* name;
        json value;
        const char* pattern;
    };
    // These faults count register accesses the same way as the NAK faults: at 3 spoils the third
    // access, every 2 spoils the second, fourth and sixth, and "2:1" spoils the first, third,
    // fifth and seventh.
    const Case cases[] = {
        {"controllerBadChecksumAt", 3, "..x...."},
        {"controllerBadChecksumEvery", 2, ".x.x.x."},
        {"controllerBadChecksumEvery", "2:1", "x.x.x.x"},
    };
    for (const Case& c : cases) {
        CControllerRig rig(json{{"family", "beryl"}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        std::string error;
        ASSERT_TRUE(rig.Faults().Set(c.name, c.value, &error)) << error;
        std::string pattern;
        for (int i = 0; i < 7; ++i) {
            std::vector<uint8_t> answer;
            // The request checksum 0x00 is wrong for 0x1C, so this read goes unacknowledged and,
            // as the patterns show, leaves the fault's countdown alone.
            EXPECT_FALSE(rig.Transfer({0x1C, 0x00}, 3, &answer));
            if (i % 2 == 0) {
                ASSERT_TRUE(rig.Transfer({0x1C, 0xE4}, 3, &answer));
                // A spoilt read answer no longer sums to zero.
                pattern += static_cast<uint8_t>(answer[0] + answer[1] + answer[2]) == 0 ? "." : "x";
            } else {
                // Each write stores 0x100 + i, so every write leaves a distinct value to check.
                pattern += rig.Write(0x1C, static_cast<uint16_t>(0x100 + i)) ? "." : "x";
                // A write with a spoilt echo was carried out all the same.
                EXPECT_EQ(0x100 + i, rig.Controller().PeekRegister(0x1C)) << c.name;
            }
        }
        EXPECT_EQ(c.pattern, pattern) << c.name << " " << c.value;
    }
}

TEST(PowerControllerTest, StuckProgrammingStaysInProgress) {
    CControllerRig rig(json{{"family", "alder"}, {"programPolls", 1}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    // While programmingStuck is set, every status read shows 0x000F, and none of those reads uses
    // up the record's single poll.
    rig.Faults().programmingStuck = true;
    ASSERT_TRUE(rig.Send(MakeRecord(DATA, 0x0000, {1})));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(0x000F, rig.Status()) << i;
    rig.Faults().programmingStuck = false;
    EXPECT_EQ(0x000F, rig.Status()) << "the record's own poll is still owed";
    EXPECT_EQ(0x0008, rig.Status());
}

TEST(PowerControllerTest, ProgrammingErrorsFailTheirRecords) {
    struct Case {
        json value;
        std::vector<uint8_t> results;  // of the same record sent again and again
    };
    // "code:count" fails that many records with the code, and later records succeed: "3:2" gives
    // 3, 3, 0, 0. A bare code, as a string or a number, fails every record.
    const Case cases[] = {
        {"3:2", {3, 3, 0, 0}},
        {"6", {6, 6, 6, 6}},
        {1, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        CControllerRig rig(json{{"family", "alder"}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Unlock();
        std::string error;
        ASSERT_TRUE(rig.Faults().Set("programmingError", c.value, &error)) << error;
        uint32_t programmed = 0;
        for (uint8_t expected : c.results) {
            // The failure shows once programming has ended.
            ASSERT_TRUE(rig.Send(MakeRecord(DATA, 0x0400, {0x42})));
            // One status read shows programming in progress, and the next shows the result in the
            // low three bits.
            EXPECT_EQ(0x000F, rig.Status()) << c.value;
            EXPECT_EQ(0x0008 | expected, rig.Status()) << c.value;
            if (expected == 0) ++programmed;
            // A failed record leaves 0x400 erased at 0xFF; once a record has succeeded it holds
            // 0x42.
            EXPECT_EQ(programmed != 0 ? 0x42 : 0xFF, rig.Controller().Flash().Byte(0x400)) << c.value;
        }
        // Only successful records are counted.
        EXPECT_EQ(programmed, rig.Controller().RecordsProgrammed()) << c.value;
    }
}

TEST(PowerControllerTest, AResetThatDoesNotReturn) {
    CControllerRig rig(json{{"family", "beryl"}, {"resetPolls", 1}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    // The version word 2.1, minor 1 at 0x0FFE and major 2 at 0x0FFF, which the firmware shows as
    // 0x2100.
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0FFE, {0x01, 0x02})));
    // With resetNoReturn the reset packet is taken, but all hundred status reads show the boot
    // loader, so Reset reports false.
    rig.Faults().resetNoReturn = true;
    EXPECT_FALSE(rig.Reset());
    EXPECT_TRUE(rig.Controller().BootLoaderRunning());
    rig.Faults().resetNoReturn = false;
    // Still in its boot loader, the controller takes a second reset packet, which now runs the
    // firmware.
    EXPECT_TRUE(rig.Reset());
    EXPECT_EQ(0x2100, rig.Status());
}

TEST(PowerControllerTest, AFlashThatDoesNotTakeKeepsTheOldFirmware) {
    CControllerRig rig(json{{"family", "beryl"}, {"version", "1.6"}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    // The fault lets a record report success and count as programmed while the flash keeps its
    // bytes. Nothing is erased either, so the old minor 6 stays at 0x0FFE and the reset runs
    // version 1.6.
    rig.Faults().flashDoesNotTake = true;
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0FFE, {0x04, 0x03})));
    EXPECT_EQ(1u, rig.Controller().RecordsProgrammed());
    EXPECT_TRUE(rig.Reset());
    EXPECT_EQ(0x1600, rig.Status()) << "the old firmware runs";
    EXPECT_EQ(0x06, rig.Controller().Flash().Byte(0x0FFE));
}

// The power goes while the firmware runs and the keyhole has just taken the
// unlock value: the controller starts its firmware again, which knows nothing
// of the unlock and takes none until updates are enabled anew.
TEST(PowerControllerTest, APowerCutWhileTheFirmwareRunsForgetsAPendingUnlock) {
    CControllerRig rig(json{{"family", "beryl"}, {"version", "1.6"}, {"registers", {{"0x1C", 0x4321}}}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    // Updates are enabled through Beryl's control register 0x18, then the unlock value goes into
    // its keyhole 0x36.
    ASSERT_TRUE(rig.Write(0x18, 0x0080));
    ASSERT_TRUE(rig.Write(0x36, sim::CPowerController::UNLOCK_VALUE));
    // The power cut strikes the very next transaction, the status read below, which goes
    // unacknowledged.
    rig.Faults().powerCutAtTransaction = 1;
    std::vector<uint8_t> answer;
    EXPECT_FALSE(rig.Transfer({0x00, 0x00}, 3, &answer)) << "no power";
    EXPECT_FALSE(rig.Controller().Powered());
    // The transaction count after the cut, so the three reads below can be shown to add exactly
    // three.
    const uint64_t transactions = rig.Controller().Status()["transactions"].get<uint64_t>();

    rig.Controller().AccessResumed();
    for (int polls = 0; polls < 3; ++polls) EXPECT_EQ(0x1600, rig.Status()) << "the firmware runs";
    EXPECT_EQ(transactions + 3, rig.Controller().Status()["transactions"].get<uint64_t>())
        << "transactions without power are not counted";
    // Register 0x18 reads 0, so bit 7 is gone and the unlock needs updates enabled again; the
    // preset in 0x1C is kept.
    EXPECT_EQ(0x0000, rig.Read(0x18)) << "updates are disabled again";
    EXPECT_EQ(0x4321, rig.Read(0x1C));
}

// The random faults of a seed: the same seed strikes the same transactions,
// another seed others, at about the rates asked for; a rate of 0 draws
// nothing from the seed.
TEST(PowerControllerTest, RandomFaultsFollowTheirSeedAndRate) {
    // Each transaction's outcome as one character, so whole runs compare as strings.
    enum Outcome : char { OK = '.', NAK = 'n', BAD_CHECKSUM = 'c' };
    auto run = [](uint64_t seed, std::string* outcomes) {
        CControllerRig rig(json{{"family", "alder"}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        std::string error;
        // The plain 10 and the "5%" are both percentages: about 400 of the 4000 reads go
        // unacknowledged, and about 5% of the rest come back with a bad checksum.
        ASSERT_TRUE(rig.Faults().Set("controllerNakRate", 10, &error)) << error;
        ASSERT_TRUE(rig.Faults().Set("controllerBadChecksumRate", "5%", &error)) << error;
        ASSERT_TRUE(rig.Faults().Set("faultSeed", seed, &error)) << error;
        for (int i = 0; i < 4000; ++i) {
            std::vector<uint8_t> answer;
            if (!rig.Transfer({0x1C, 0xE4}, 3, &answer)) {
                *outcomes += NAK;
            } else {
                *outcomes += static_cast<uint8_t>(answer[0] + answer[1] + answer[2]) == 0 ? OK : BAD_CHECKSUM;
            }
        }
    };
    std::string first, again, other;
    run(7, &first);
    run(7, &again);
    run(8, &other);
    // The same seed gives the same sequence of outcomes; another seed gives a different one.
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    for (const std::string* outcomes : {&first, &other}) {
        const auto naks = std::count(outcomes->begin(), outcomes->end(), NAK);
        const auto badChecksums = std::count(outcomes->begin(), outcomes->end(), BAD_CHECKSUM);
        EXPECT_GT(naks, 320);  // 10 % of 4000
        EXPECT_LT(naks, 480);
        EXPECT_GT(badChecksums, 130);  // 5 % of the 3600 acknowledged
        EXPECT_LT(badChecksums, 230);
    }

    CControllerRig quiet(json{{"family", "alder"}});
    ASSERT_TRUE(quiet.Ok()) << quiet.Error();
    // faultSeed is assigned directly and no rate is set. None of the hundred status reads is
    // struck, and the seed reads back unchanged.
    quiet.Faults().faultSeed = 7;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(0x1000, quiet.Status());
    EXPECT_EQ(7u, quiet.Faults().faultSeed);
}

TEST(PowerControllerTest, APowerCutLastsUntilTheAccessIsResumed) {
    CControllerRig rig(json{{"family", "alder"}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    // Records are counted here, refused ones included, but register writes are not. After the
    // third record the power goes, every transaction fails, and the fault resets to 0. Only
    // AccessResumed brings the controller back, in its boot loader, with its configuration and
    // partial image kept.
    rig.Faults().powerCutAfterRecord = 3;
    std::vector<uint8_t> answer;
    // Record 1 starts the session and stores 1 at 0x0000.
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0000, {1})));
    EXPECT_TRUE(rig.Write(0x1C, 0x4321));
    // A refused record is a record too; the reset packet is not.
    EXPECT_EQ(5, rig.Program(MakeRecord(0x02, 0x0000, {0, 0})));
    // Record 3 is still acknowledged and stored; the power goes after it.
    EXPECT_TRUE(rig.Send(MakeRecord(DATA, 0x0001, {2})));
    EXPECT_FALSE(rig.Transfer({0x00, 0x00}, 3, &answer)) << "no power";
    EXPECT_FALSE(rig.Send(MakeRecord(DATA, 0x0002, {3})));
    EXPECT_FALSE(rig.Write(0x1C, 0));
    EXPECT_FALSE(rig.Controller().Powered());
    EXPECT_EQ(0u, rig.Faults().powerCutAfterRecord);

    rig.Controller().AccessResumed();
    EXPECT_TRUE(rig.Controller().Powered());
    EXPECT_EQ(0x0008, rig.Status()) << "back in the boot loader";
    EXPECT_EQ(0x4321, rig.Read(0x1C)) << "the configuration is kept";
    EXPECT_EQ(2, rig.Controller().Flash().Byte(0x0001)) << "the partial image is kept";
    EXPECT_EQ(0xFF, rig.Controller().Flash().Byte(0x0002));
    EXPECT_FALSE(rig.Reset()) << "a partial image has no version word";
    // The next record starts a session afresh.
    EXPECT_EQ(0, rig.Program(MakeRecord(DATA, 0x0FFE, {0x04, 0x03})));
    // Starting afresh erased the byte the earlier session had left.
    EXPECT_EQ(0xFF, rig.Controller().Flash().Byte(0x0001));
    EXPECT_TRUE(rig.Reset());
    // The new version word 3.4 runs as 0x3400.
    EXPECT_EQ(0x3400, rig.Status());

    // A resume with power on changes nothing.
    rig.Controller().AccessResumed();
    EXPECT_FALSE(rig.Controller().BootLoaderRunning());
}

class PowerControllerMachineTest : public ::testing::Test {
protected:
    // Each test gets its own state directory under the temp directory, named from two random
    // numbers, and removes it afterwards.
    PowerControllerMachineTest() {
        std::random_device random;
        m_State = std::filesystem::temp_directory_path() /
                  ("kestrel-sim-controller-" + std::to_string(random()) + std::to_string(random()));
    }
    ~PowerControllerMachineTest() override {
        // The error_code overload of remove_all does not throw, so a failed cleanup cannot throw
        // out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_State, ignored);
    }

    // A null profile reopens the machine saved in m_State, as the restart test does.
    std::unique_ptr<sim::CMachine> Open(const json* profile) {
        std::string error;
        std::unique_ptr<sim::CMachine> machine = sim::CMachine::Open(m_State.string(), profile, &error);
        EXPECT_TRUE(machine) << error;
        return machine;
    }

    std::filesystem::path m_State;
};

TEST_F(PowerControllerMachineTest, ARestartedServerKeepsTheController) {
    // A Cinder controller on bus 2 at address 0x30, with three polls per record and a preset in
    // 0x70.
    json profile = {{"i2c", json::array({{{"bus", 2},
                                          {"address", 0x30},
                                          {"model", "powerController"},
                                          {"family", "cinder"},
                                          {"programPolls", 3},
                                          {"registers", {{"0x70", 0x0102}}}}})}};
    json saved;
    {
        // This machine is destroyed at the end of the enclosing scope, before the second Open on
        // the same directory.
        std::unique_ptr<sim::CMachine> machine = Open(&profile);
        ASSERT_TRUE(machine);
        machine->WithI2cDevice(2, 0x30, [&](sim::II2cDevice* device) {
            CControllerRig rig(device);
            ASSERT_TRUE(rig.Ok());
            rig.Unlock();
            // The first record starts the session at 0x0010. The upper address 0x0030 then sends
            // 0x0020 and 0x0021 to 0x300020 and 0x300021.
            ASSERT_TRUE(rig.Send(MakeRecord(DATA, 0x0010, {1, 2, 3})));
            ASSERT_TRUE(rig.Send(MakeRecord(UPPER, 0, {0x00, 0x30})));
            ASSERT_TRUE(rig.Send(MakeRecord(DATA, 0x0020, {4, 5})));
            // The first of the last record's three polls.
            EXPECT_EQ(0x000F, rig.Status());
            // Saved in the middle of the last record, with two of its three polls still owed.
            saved = device->SaveState();
        });
        // Set to 4; the status read below is the first transaction it counts, which leaves "4:3",
        // three to go.
        ASSERT_TRUE(machine->SetFault("controllerNakEvery", 4, nullptr));
        // The second, counted by the fault too.
        machine->WithI2cDevice(2, 0x30,
                               [](sim::II2cDevice* device) { EXPECT_EQ(0x000F, CControllerRig(device).Status()); });
    }
    std::unique_ptr<sim::CMachine> machine = Open(nullptr);
    ASSERT_TRUE(machine);
    // The fault plan comes back with its countdown intact.
    EXPECT_EQ("4:3", machine->Faults().ToJson()["controllerNakEvery"]);
    machine->WithI2cDevice(2, 0x30, [&](sim::II2cDevice* device) {
        CControllerRig rig(device);
        ASSERT_TRUE(rig.Ok());
        sim::CPowerController* controller = &rig.Controller();
        EXPECT_TRUE(controller->BootLoaderRunning());
        EXPECT_EQ(2, controller->Flash().Byte(0x0011));
        EXPECT_EQ(5, controller->Flash().Byte(0x300021));
        EXPECT_EQ(2u, controller->Flash().ExtendedCount());
        EXPECT_EQ(0x0000, controller->PeekRegister(0x70)) << "the session set it to its default";
        // Cinder uses control register 0x16, whose bit 7 the unlock set.
        EXPECT_EQ(0x0080, controller->PeekRegister(0x16));
        EXPECT_EQ(3u, controller->RecordsProgrammed());
        // The last record's third poll is still owed, then the next record
        // goes on under the upper address.
        EXPECT_EQ(0x000F, rig.Status());
        EXPECT_EQ(0x0008, rig.Status());
        EXPECT_FALSE(rig.Send(MakeRecord(DATA, 0x0022, {6}))) << "the fourth transaction since the fault was set";
        // The retry succeeds under the upper address 0x0030, which survived the restart.
        EXPECT_TRUE(rig.Send(MakeRecord(DATA, 0x0022, {6})));
        EXPECT_EQ(6, controller->Flash().Byte(0x300022));
    });
    // The saved state is compact: a run for the image, not 64 KiB.
    json state = saved["flash"];
    // Here both program memory and the extended bytes save as a single entry each.
    EXPECT_EQ(1u, state["program"].size()) << state;
    EXPECT_EQ(1u, state["extended"].size()) << state;
}

TEST_F(PowerControllerMachineTest, StatusShowsTheController) {
    json profile = {{"i2c", json::array({{{"bus", 3},
                                          {"address", 0x30},
                                          {"model", "powerController"},
                                          {"family", "dunlin"},
                                          {"actingAs", "beryl"},
                                          {"version", "3.4"},
                                          {"registers", {{"0x1C", 0xBEEF}}}}})}};
    std::unique_ptr<sim::CMachine> machine = Open(&profile);
    ASSERT_TRUE(machine);
    // The controller is the first entry of the machine's i2c status, with its own state under
    // "state".
    json status = machine->Status()["i2c"][0]["state"];
    EXPECT_EQ("dunlin", status["family"]);
    EXPECT_EQ("beryl", status["actingAs"]);
    EXPECT_EQ("running firmware", status["mode"]);
    EXPECT_EQ("3.4", status["version"]);
    EXPECT_EQ(0u, status["extendedBytes"]);
    EXPECT_EQ(0u, status["recordsProgrammed"]);
    EXPECT_EQ(0xBEEF, status["configuration"]["0x1C"]);
    EXPECT_EQ(11u, status["configuration"].size()) << "the Beryl layout and the Dunlin registers";
    // The configured version is the image's only written bytes: all-0xFF program memory with 4 at
    // 0x0FFE and 3 at 0x0FFF, whose SHA-256 the status reports.
    std::vector<uint8_t> image(sim::CFlashMemory::PROGRAM_SIZE, 0xFF);
    image[0x0FFE] = 4;
    image[0x0FFF] = 3;
    EXPECT_EQ(sim::Sha256Hex(image.data(), image.size()), status["flashSha256"]);
}

TEST_F(PowerControllerMachineTest, AProfileWithABadControllerIsRefused) {
    // A powerController entry without a family is refused, and the error names the missing
    // setting.
    json profile = {{"i2c", json::array({{{"bus", 3}, {"address", 0x30}, {"model", "powerController"}}})}};
    std::string error;
    EXPECT_FALSE(sim::CMachine::Open(m_State.string(), &profile, &error));
    EXPECT_NE(std::string::npos, error.find("family")) << error;
}

class PowerControllerFirmwareTest : public ::testing::Test {
protected:
    PowerControllerFirmwareTest() {
        std::string error;
        // Puts a Beryl controller at version 1.2 on bus 3, address 0x30, behind the management
        // processor's firmware model, which answers request packets.
        m_Bus.Attach(
            3, 0x30,
            sim::CreateI2cDevice("powerController", {{"family", "beryl"}, {"version", "1.2"}}, &m_Faults, &error));
        // Null if the controller could not be created; each test asserts it first.
        m_pController = dynamic_cast<sim::CPowerController*>(m_Bus.Find(3, 0x30));
    }

    // Each request must draw exactly one answer packet; when none comes, a 12-byte packet of zeros
    // is returned.
    sim::Packet Ask(const std::vector<uint8_t>& packet) {
        std::vector<sim::Packet> answers = m_Firmware.Answer(packet.data(), packet.size());
        EXPECT_EQ(1u, answers.size());
        return answers.empty() ? sim::Packet(12, 0) : answers.front();
    }
    // Reads the status register at bus 3, address 0x30: request 00 00, three bytes back.
    sim::Packet ReadStatus() { return Ask(simtest::I2cRequest(1, 3, 0x30, {0x00, 0x00}, 3)); }

    sim::CProfile m_Profile;
    sim::CFaultPlan m_Faults;
    sim::CI2cBus m_Bus;
    sim::CProcessorState m_State;
    // Declared after the profile, fault plan, bus and state because members are built in
    // declaration order and the firmware is given their addresses.
    sim::CSmifFirmware m_Firmware{m_Profile, &m_Faults, &m_Bus, &m_State};
    sim::CPowerController* m_pController = nullptr;
};

TEST_F(PowerControllerFirmwareTest, ANakIsANoDeviceError) {
    ASSERT_NE(nullptr, m_pController);
    sim::Packet answer = ReadStatus();
    EXPECT_EQ(0u, simtest::ErrorCode(answer));
    EXPECT_EQ(3, answer[24]);
    // Answer bytes 25 to 27 hold the controller's reply 00 12 EE: version 1.2 as 0x1200, with a
    // checksum that brings the sum to 0x100.
    EXPECT_EQ(Hex({0x00, 0x12, 0xEE}), Hex({answer[25], answer[26], answer[27]}));

    // The request checksum 0x01 makes the controller refuse, and the firmware reports any refused
    // transaction as SMIF_ERROR_NO_DEVICE.
    EXPECT_EQ(SMIF_ERROR_NO_DEVICE, simtest::ErrorCode(Ask(simtest::I2cRequest(2, 3, 0x30, {0x00, 0x01}, 3))))
        << "a bad request checksum";
    // controllerNakAt 1 refuses the next transaction only, so the read after it succeeds.
    m_Faults.controllerNakAt = 1;
    EXPECT_EQ(SMIF_ERROR_NO_DEVICE, simtest::ErrorCode(ReadStatus()));
    EXPECT_EQ(0u, simtest::ErrorCode(ReadStatus()));
}

TEST_F(PowerControllerFirmwareTest, AResumeBringsThePowerBack) {
    ASSERT_NE(nullptr, m_pController);
    // Writes 0x0080 to control register 0x18, with checksum 0x100 - 0x98 = 0x68. Then it writes
    // the unlock value to keyhole 0x36, whose checksum 0x52 brings 0x36 + 0x2B + 0x4D = 0xAE to
    // 0x100. One status read then lets the keyhole open.
    EXPECT_EQ(0u, simtest::ErrorCode(Ask(simtest::I2cRequest(1, 3, 0x30, {0x18, 0x80, 0x00, 0x68}, 1))));
    EXPECT_EQ(0u, simtest::ErrorCode(Ask(simtest::I2cRequest(2, 3, 0x30, {0x36, 0x2B, 0x4D, 0x52}, 1))));
    ReadStatus();
    ASSERT_TRUE(m_pController->BootLoaderRunning());
    // The power goes after the next record, so that record is acknowledged and the read after it
    // is not.
    m_Faults.powerCutAfterRecord = 1;
    EXPECT_EQ(0u, simtest::ErrorCode(Ask(simtest::I2cRequest(3, 3, 0x30, MakeRecord(DATA, 0, {1, 2, 3}), 0))));
    EXPECT_EQ(SMIF_ERROR_NO_DEVICE, simtest::ErrorCode(ReadStatus()));
    EXPECT_EQ(0u, simtest::ErrorCode(Ask(simtest::DeviceControl(4, true, 1))));
    EXPECT_EQ(SMIF_ERROR_NO_DEVICE, simtest::ErrorCode(ReadStatus())) << "a halt brings nothing back";
    // Unlike the device control request before it, this one brings the power back.
    EXPECT_EQ(0u, simtest::ErrorCode(Ask(simtest::DeviceControl(5, true, 2))));
    sim::Packet status = ReadStatus();
    EXPECT_EQ(0u, simtest::ErrorCode(status));
    // Byte 25, the status's low byte, shows the boot loader's 0x08 once the power has returned.
    EXPECT_EQ(0x08, status[25]);
}

}  // namespace

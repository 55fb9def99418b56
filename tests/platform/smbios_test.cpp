// The SMBIOS reader, the ROM flash header and the values derived from them,
// over crafted firmware data. Reads beyond a buffer show under the address
// sanitizer: the windows and tables here are heap blocks of exact size.
#include <gtest/gtest.h>

#include <string>

#include "firmware_fake.h"
#include "platform/physical_memory.h"
#include "platform/platform_testing.h"
#include "platform/rom_flash_header.h"
#include "platform/smbios_table.h"
#include "platform/system_info.h"

namespace {

using namespace fwtest;

// Physical address where the legacy tables are placed. GetTableAddress reports it when the table
// came from a BIOS-area entry point, and 0 when the firmware table service supplied the table.
constexpr uint32_t TABLE_ADDRESS = 0x7F000;

// Installs the fake firmware as the source of firmware data. The kept ROM family is cleared before
// and after each test because a family, once found, is kept and would otherwise carry into the
// next test.
class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFirmwareSourceForTesting(&m_Firmware);
        ResetSystemRomFamilyForTesting();
    }
    void TearDown() override {
        // Unhooks the fake before m_Firmware goes away with the fixture.
        SetFirmwareSourceForTesting(nullptr);
        ResetSystemRomFamilyForTesting();
    }

    // A header with three strings at an offset of the BIOS area.
    void PutRomHeader(uint32_t offset, const std::string& strings) {
        // The 8-byte signature and 23 filler bytes put the strings 31 bytes past offset. Callers
        // pass the three NUL-ended strings as one std::string built with an explicit length, so
        // the embedded NULs are kept.
        m_Firmware.PutBios(offset, std::string("$MRXFLSH") + std::string(23, '\x5A') + strings);
    }

    CFakeFirmware m_Firmware;
};

std::string Narrow(const CWString& text) { return text.GetNarrow(); }

TEST_F(FirmwareTest, FirmwareTableGivesProductNameAndBiosVersion) {
    // Structure takes a type, its formatted bytes and its strings. Type 127 ends the table, and
    // the type 3 structure sits between the two that are looked up, so lookups must skip other
    // types. GetCount counts all four structures, the end structure included.
    m_Firmware.m_Table = RsmbBuffer(BiosInformation("Tolvex", "P70 v1.20") + Structure(3, {1}, {"Chassis"}) +
                                    SystemInformation("Tolvex", "ProLiant DL380") + Structure(127, {}, {}));
    EXPECT_EQ("ProLiant DL380", Narrow(GetSystemProductName()));
    // With no ROM flash header in the BIOS area, the family falls back to the BIOS version string
    // of the type 0 structure.
    EXPECT_EQ("P70 v1.20", Narrow(GetSystemRomFamily()));

    CSmbiosTable table;
    ASSERT_TRUE(table.Load());
    EXPECT_EQ(4u, table.GetCount());
    EXPECT_EQ(0u, table.GetTableAddress());
    // The memory reads were the ROM flash header's only: no legacy scan.
    EXPECT_EQ(1, m_Firmware.m_MemoryReads);
}

TEST_F(FirmwareTest, ProductNameLosesLeadingAndTrailingSpacesOnly) {
    // Only spaces are trimmed. A tab at either end survives, as does the space inside "DL 380",
    // and a name made only of spaces becomes empty.
    const struct {
        const char* stored;
        const char* name;
    } cases[] = {
        {"  DL380  ", "DL380"},    {"DL380", "DL380"},      {"   ", ""},
        {"\tDL 380 ", "\tDL 380"}, {" DL380\t", "DL380\t"}, {"", ""},
    };
    for (const auto& c : cases) {
        m_Firmware.m_Table = RsmbBuffer(SystemInformation("Tolvex", c.stored));
        EXPECT_EQ(c.name, Narrow(GetSystemProductName())) << '"' << c.stored << '"';
    }
}

TEST_F(FirmwareTest, ProductNameIsEmptyWithoutSystemInformation) {
    // A BIOS information structure alone gives an empty name rather than a wrong string. So does a
    // type 1 structure whose single formatted byte ends before the product name's field.
    const std::string tables[] = {
        BiosInformation("Tolvex", "P70"),
        // Formatted area too short to hold the product name's number.
        Structure(1, {1}, {"Tolvex", "DL380"}),
    };
    for (const std::string& table : tables) {
        m_Firmware.m_Table = RsmbBuffer(table);
        EXPECT_EQ("", Narrow(GetSystemProductName()));
    }
}

// The serial number is string number 7 of system information, trimmed as the
// product name is; number 0 there means the system has none.
TEST_F(FirmwareTest, SerialNumberOfSystemInformation) {
    // The formatted bytes follow the 4-byte SMBIOS header at offsets 4 to 7, so the fourth byte is
    // the serial's string number. With only three bytes the structure ends before offset 7. A
    // number past the two strings yields nothing rather than reading beyond the string set.
    const struct {
        const char* what;
        std::string table;
        const char* serial;
    } cases[] = {
        {"third string", Structure(1, {1, 2, 0, 3}, {"Tolvex", "DL380", "  CZ3920A0F "}), "CZ3920A0F"},
        {"string number 0", Structure(1, {1, 2, 0, 0}, {"Tolvex", "DL380"}), ""},
        {"past the last string", Structure(1, {1, 2, 0, 4}, {"Tolvex", "DL380"}), ""},
        {"formatted area too short", Structure(1, {1, 2, 0}, {"Tolvex", "DL380"}), ""},
        {"no system information", BiosInformation("Tolvex", "P70"), ""},
    };
    for (const auto& c : cases) {
        m_Firmware.m_Table = RsmbBuffer(c.table);
        EXPECT_EQ(c.serial, Narrow(GetSystemSerialNumber())) << c.what;
    }
}

// Whatever is wrong with the firmware table service's answer, the legacy
// entry point in the BIOS area supplies the table.
TEST_F(FirmwareTest, UnusableFirmwareTableFallsBackToTheBiosArea) {
    // good is cut by two bytes so no structure ends inside the answer. Used whole with a length
    // argument one past its data, it gives the case where the claimed length exceeds the buffer.
    const std::string good = SystemInformation("Tolvex", "Firmware");
    const struct {
        const char* what;
        std::string answer;
        uint32_t sizeChange;
    } cases[] = {
        {"no table", "", 0},
        {"no structures", RsmbBuffer(""), 0},
        {"only a structure that runs past the end", RsmbBuffer(good.substr(0, good.size() - 2)), 0},
        {"size changed between the calls", RsmbBuffer(good), 4},
        {"length beyond the buffer", RsmbBuffer(good, good.size() + 1), 0},
        {"shorter than its header", std::string("\0\2\7", 3), 0},
    };
    // Put once, before the loop, so every case must end at this entry point at 0x4A0, whose
    // one-structure table names the product "Legacy".
    m_Firmware.PutLegacyTable(0x4A0, TABLE_ADDRESS, SystemInformation("Tolvex", "Legacy"), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_Firmware.m_Table = c.answer;
        // A nonzero value makes the fake report a different size between the service's calls.
        m_Firmware.m_SizeChange = c.sizeChange;
        // Zeroed so each case's service calls are counted from the start.
        m_Firmware.m_TableCalls = 0;
        EXPECT_EQ("Legacy", Narrow(GetSystemProductName()));
        CSmbiosTable table;
        ASSERT_TRUE(table.Load());
        EXPECT_EQ(TABLE_ADDRESS, table.GetTableAddress());
        EXPECT_EQ(1u, table.GetCount());
    }
}

// The entry point's structure count of 1 limits the walk even though a second structure follows.
// Type 0, the first structure, is found; type 1, the second, is not.
TEST_F(FirmwareTest, EntryPointCountIsTakenAsItIs) {
    // Two structures in the table, but the entry point says one.
    m_Firmware.PutLegacyTable(0x10, TABLE_ADDRESS,
                              BiosInformation("Tolvex", "P70") + SystemInformation("Tolvex", "DL380"), 1);
    CSmbiosTable table;
    ASSERT_TRUE(table.Load());
    EXPECT_EQ(1u, table.GetCount());
    EXPECT_NE(nullptr, table.FindStructure(0));
    EXPECT_EQ(nullptr, table.FindStructure(1));
}

// Offsets such as 0x3 and 0x7001 show the scan steps one byte at a time, not on 16-byte
// boundaries. From 0xFFE3 on, the entry point no longer fits and is not found.
TEST_F(FirmwareTest, EntryPointIsFoundAtAnyByteOffsetThatHoldsIt) {
    const struct {
        uint32_t offset;
        bool found;
    } cases[] = {
        {0x0, true},
        {0x3, true},
        {0x7001, true},
        // The last offset whose fields all lie inside the window.
        {0xFFE2, true},
        {0xFFE3, false},
        {0xFFF0, false},
        {0xFFFB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        // A fresh fake per case, so no entry point from an earlier offset is left in the BIOS
        // area.
        CFakeFirmware firmware;
        SetFirmwareSourceForTesting(&firmware);
        firmware.PutLegacyTable(c.offset, TABLE_ADDRESS, SystemInformation("Tolvex", "DL380"), 1);
        CSmbiosTable table;
        EXPECT_EQ(c.found, table.Load());
        EXPECT_EQ(c.found ? "DL380" : "", Narrow(GetSystemProductName()));
    }
}

TEST_F(FirmwareTest, AnchorWithoutIntermediateAnchorIsSkipped) {
    // EntryPoint takes the table length, the table address and the structure count. Changing the
    // byte at 0x14 spoils the intermediate anchor, so this candidate at 0x100 must be passed over.
    // Its "Wrong" table at 0x60000 would show if it were taken instead of the valid one at 0x200.
    std::string broken = EntryPoint(20, 0x60000, 1);
    broken[0x14] = 'X';  // "_DMX_"
    m_Firmware.PutBios(0x100, broken);
    m_Firmware.m_Regions[0x60000] = SystemInformation("Wrong", "Wrong");
    m_Firmware.PutLegacyTable(0x200, TABLE_ADDRESS, SystemInformation("Tolvex", "Right"), 1);
    CSmbiosTable table;
    ASSERT_TRUE(table.Load());
    EXPECT_EQ(TABLE_ADDRESS, table.GetTableAddress());
    EXPECT_EQ("Right", Narrow(GetSystemProductName()));
}

TEST_F(FirmwareTest, NothingIsFoundWhenMemoryCannotBeRead) {
    m_Firmware.PutLegacyTable(0x10, TABLE_ADDRESS, SystemInformation("Tolvex", "DL380"), 1);
    // Every memory read fails, so neither the entry-point scan nor the ROM flash header search
    // finds anything. Load, FindStructure and both derived values then report nothing.
    m_Firmware.m_MemoryReadable = false;
    CSmbiosTable table;
    EXPECT_FALSE(table.Load());
    EXPECT_EQ(nullptr, table.FindStructure(1));
    EXPECT_EQ("", Narrow(GetSystemProductName()));
    EXPECT_EQ("", Narrow(GetSystemRomFamily()));
}

// A table that could not be read is not kept: the next Load reads again
// instead of taking an unread buffer for the table.
TEST_F(FirmwareTest, TableThatCouldNotBeReadIsNotKept) {
    // The entry point claims a 40-byte table at TABLE_ADDRESS, but no region is there yet, so the
    // first Load fails.
    m_Firmware.PutBios(0x10, EntryPoint(40, TABLE_ADDRESS, 1));
    CSmbiosTable table;
    EXPECT_FALSE(table.Load());
    // Padding with NULs and cutting to 40 bytes gives a region of exactly the claimed length. The
    // same table object must now load it, so the failed attempt left nothing cached. The field at
    // offset 5 holds the product name's string number.
    m_Firmware.m_Regions[TABLE_ADDRESS] = SystemInformation("Tolvex", "DL380") + std::string(40, '\0');
    m_Firmware.m_Regions[TABLE_ADDRESS].resize(40);
    ASSERT_TRUE(table.Load());
    EXPECT_EQ("DL380", Narrow(table.GetFieldString(table.FindStructure(1), 5)));
}

TEST_F(FirmwareTest, StringNumbersAndTheirLimits) {
    // Type 11 carries three strings and type 12 none.
    m_Firmware.m_Table = RsmbBuffer(Structure(11, {0}, {"first", "second", "third"}) + Structure(12, {0}, {}));
    CSmbiosTable table;
    // FindStructure is called with no Load beforehand and still finds both structures.
    const uint8_t* strings = table.FindStructure(11);
    const uint8_t* none = table.FindStructure(12);
    ASSERT_NE(nullptr, strings);
    ASSERT_NE(nullptr, none);
    // GetString treats number 0 like 1 and returns the first string, unlike the serial field,
    // where 0 means none. A null structure, or a number past the string set, gives an empty
    // string.
    const struct {
        const uint8_t* structure;
        uint8_t number;
        const char* text;
    } cases[] = {
        {strings, 0, "first"},
        {strings, 1, "first"},
        {strings, 2, "second"},
        {strings, 3, "third"},
        // Past the last string: the next structure must not be read as one.
        {strings, 4, ""},
        {strings, 5, ""},
        {strings, 255, ""},
        {none, 1, ""},
        {none, 2, ""},
        {nullptr, 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, Narrow(table.GetString(c.structure, c.number))) << int(c.number);
    }
}

// With a count from the entry point the table may end inside a structure.
TEST_F(FirmwareTest, StructuresThatRunPastTheTableYieldNothing) {
    // Cutting 3 bytes from the end, which is "DL380" NUL NUL, leaves "DL38" with no NUL, so
    // nothing is returned. Cutting 1 byte loses only the set's closing NUL, so "DL380" is still
    // read.
    const std::string system = SystemInformation("Tolvex", "DL380");
    const struct {
        const char* what;
        std::string table;
        // Given to the entry point as its structure count, so the walk can be told to go further
        // than the bytes reach. The count is 9 for a single BIOS structure, and 2 where the first
        // structure is cut to 8 bytes: 4 of header, 2 formatted, then "ab".
        uint16_t count;
        const char* name;
    } cases[] = {
        {"product name without its NUL", system.substr(0, system.size() - 3), 1, ""},
        {"string set without its closing NUL", system.substr(0, system.size() - 1), 1, "DL380"},
        {"formatted area past the end", system.substr(0, 6), 1, ""},
        {"count larger than the table", BiosInformation("Tolvex", "P70"), 9, ""},
        {"structure after a truncated one", Structure(5, {0, 0}, {"abc"}).substr(0, 8), 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeFirmware firmware;
        SetFirmwareSourceForTesting(&firmware);
        firmware.PutLegacyTable(0x10, TABLE_ADDRESS, c.table, c.count);
        EXPECT_EQ(c.name, Narrow(GetSystemProductName()));
    }
}

// The header's strings start 31 bytes after its offset and are cut at the window's end. At 0xFFEF
// the header is still found, with all strings empty; 0xFFF0 is too late. A string with no NUL
// before the end reads as empty, as do the strings after it.
TEST_F(FirmwareTest, RomFlashHeader) {
    const struct {
        const char* what;
        uint32_t offset;
        std::string strings;
        bool found;
        const char* string1;
        const char* string2;
        const char* string3;
    } cases[] = {
        {"aligned", 0x1000, std::string("ROM\0P70\0extra\0", 14), true, "ROM", "P70", "extra"},
        {"any byte offset", 0x2345, std::string("\0P71\0\0", 6), true, "", "P71", ""},
        {"last offset, strings beyond the window", 0xFFEF, "", true, "", "", ""},
        {"too late", 0xFFF0, "", false, "", "", ""},
        {"second string runs to the end", 0xFF00, std::string("ROM\0", 4) + std::string(0x200, 'F'), true, "ROM", "",
         ""},
        {"first string runs to the end", 0xFF00, std::string(0x200, 'F'), true, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CFakeFirmware firmware;
        SetFirmwareSourceForTesting(&firmware);
        firmware.PutBios(c.offset, std::string("$MRXFLSH") + std::string(23, '\x5A') + c.strings);
        CRomFlashHeader header;
        EXPECT_EQ(c.found, header.HasHeader());
        if (c.found) {
            // Only a found header has an offset worth checking.
            EXPECT_EQ(c.offset, header.GetHeaderOffset());
        }
        EXPECT_EQ(c.string1, Narrow(header.GetString1()));
        EXPECT_EQ(c.string2, Narrow(header.GetString2()));
        EXPECT_EQ(c.string3, Narrow(header.GetString3()));
    }
}

// The header at 0x2000 is written second but lies lower, and its family is the one returned, so
// the lower offset wins whatever the order of writing.
TEST_F(FirmwareTest, FirstRomFlashHeaderWins) {
    PutRomHeader(0x3000, std::string("a\0P72\0c\0", 8));
    PutRomHeader(0x2000, std::string("a\0P70\0c\0", 8));
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
}

// The header's second string is the family. Once it is found, SMBIOS is never asked, so the BIOS
// version "P99 v2.00" is ignored and the service gets no calls.
TEST_F(FirmwareTest, RomFamilyComesFromTheHeaderBeforeSmbios) {
    m_Firmware.m_Table = RsmbBuffer(BiosInformation("Tolvex", "P99 v2.00"));
    PutRomHeader(0x800, std::string("a\0P70\0c\0", 8));
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
    EXPECT_EQ(0, m_Firmware.m_TableCalls);
}

// An empty second string counts as no family, so the BIOS version is taken from the type 0
// structure, here placed after system information.
TEST_F(FirmwareTest, EmptyFamilyInTheHeaderFallsBackToTheBiosVersion) {
    m_Firmware.m_Table = RsmbBuffer(SystemInformation("Tolvex", "DL380") + BiosInformation("Tolvex", "P99 v2.00"));
    PutRomHeader(0x800, std::string("a\0\0c\0", 5));
    EXPECT_EQ("P99 v2.00", Narrow(GetSystemRomFamily()));
}

TEST_F(FirmwareTest, RomFamilyIsEmptyWithoutEitherSource) {
    m_Firmware.m_Table = RsmbBuffer(SystemInformation("Tolvex", "DL380"));
    EXPECT_EQ("", Narrow(GetSystemRomFamily()));
}

TEST_F(FirmwareTest, RomFamilyIsKeptOnceFound) {
    // Nothing yet: every call looks again.
    EXPECT_EQ("", Narrow(GetSystemRomFamily()));
    const int readsWhileEmpty = m_Firmware.m_MemoryReads;
    EXPECT_EQ("", Narrow(GetSystemRomFamily()));
    EXPECT_GT(m_Firmware.m_MemoryReads, readsWhileEmpty);

    // Once "P70" is found it stays, even after the header is rewritten to "Q80". Further calls
    // then make no memory reads and no service calls.
    PutRomHeader(0x800, std::string("a\0P70\0c\0", 8));
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
    PutRomHeader(0x800, std::string("a\0Q80\0c\0", 8));
    const int reads = m_Firmware.m_MemoryReads;
    const int tableCalls = m_Firmware.m_TableCalls;
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
    EXPECT_EQ(reads, m_Firmware.m_MemoryReads);
    EXPECT_EQ(tableCalls, m_Firmware.m_TableCalls);
}

// ReadChipsetRevision reads the single byte at offset 8 of the region at 0xE0000000, as the fake's
// last address and length show. It returns false when memory can't be read.
TEST_F(FirmwareTest, ChipsetRevisionIsOneByteOfTheConfigurationWindow) {
    m_Firmware.m_Regions[0xE0000000] = std::string("\x86\x80\x00\x00\x00\x00\x00\x00\x05", 9);
    uint8_t revision = 0;
    ASSERT_TRUE(ReadChipsetRevision(&revision));
    EXPECT_EQ(5, revision);
    EXPECT_EQ(0xE0000008u, m_Firmware.m_LastAddress);
    EXPECT_EQ(1u, m_Firmware.m_LastLength);
    m_Firmware.m_MemoryReadable = false;
    EXPECT_FALSE(ReadChipsetRevision(&revision));
}

}  // namespace

// The system board's data as a reader outside the server finds it: the
// SMBIOS entry point and table in physical memory, the firmware table
// service's copy, the ROM flash header, the host bridge's revision, and the
// profile's "system" keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/tool/cli.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/board/physical_memory.h"
#include "sim/config/profile.h"
#include "sim/board/smbios_image.h"
#include "smbios_walker.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Parses the text and fills a profile from it. A failure in either step is only a non-fatal
// expectation failure, so the profile FromJson left is still returned and the test goes on.
sim::CSystemProfile System(const char* text) {
    json value;
    std::string error;
    sim::CSystemProfile system;
    EXPECT_TRUE(sim::ParseJson(text, &value, &error)) << text;
    EXPECT_TRUE(sim::CSystemProfile::FromJson(value, &system, &error)) << text << ": " << error;
    return system;
}

// Returns no status. A read outside every model shows up only in the bytes it yields, which is
// what the all-ones test below checks.
std::vector<uint8_t> Read(const sim::CPhysicalMemory& memory, uint64_t address, size_t length) {
    std::vector<uint8_t> bytes(length);
    memory.Read(address, bytes.data(), length);
    return bytes;
}

// The table as the entry point in the BIOS area describes it, walked.
struct Found {
    simtest::EntryPoint entry;
    std::vector<simtest::SmbiosStructure> structures;
};

::testing::AssertionResult FindTable(const sim::CPhysicalMemory& memory, Found* found) {
    // Scans the whole 64 KiB legacy BIOS window at 0xF0000, then reads the table at the address
    // and length that the entry point gives. The AssertionResult lets callers use ASSERT_TRUE and
    // still see which step failed.
    std::vector<uint8_t> area = Read(memory, 0xF0000, 0x10000);
    if (!simtest::FindEntryPoint(area, &found->entry)) return ::testing::AssertionFailure() << "no entry point";
    std::vector<uint8_t> table = Read(memory, found->entry.tableAddress, found->entry.tableLength);
    if (!simtest::WalkSmbios(table, &found->structures)) return ::testing::AssertionFailure() << "table malformed";
    return ::testing::AssertionSuccess();
}

// Returns the first structure of that type in table order, or nullptr. Later structures of the
// same type are never looked at.
const simtest::SmbiosStructure* Structure(const Found& found, uint8_t type) {
    for (const simtest::SmbiosStructure& structure : found.structures) {
        if (structure.type == type) return &structure;
    }
    return nullptr;
}

// The product name keeps its leading and trailing spaces all the way into the table.
TEST(SystemBoardTest, EntryPointAndTableDescribeTheProfile) {
    sim::CPhysicalMemory memory(System(R"({"productName": "  Kestrel Board  ", "biosVersion": "Q42 v1.07",
        "manufacturer": "Acme", "uuid": "00112233-4455-6677-8899-aabbccddeeff"})"));
    Found found;
    ASSERT_TRUE(FindTable(memory, &found));
    EXPECT_TRUE(found.entry.checksumsHold);
    EXPECT_NE(0u, found.entry.offset) << "the entry point is not at the start of the area";
    EXPECT_EQ(2, found.entry.major);
    // The count in the entry point must match what the walker found, and the table must end with
    // the type 127 end-of-table structure.
    EXPECT_EQ(found.entry.count, found.structures.size());
    ASSERT_FALSE(found.structures.empty());
    EXPECT_EQ(127, found.structures.back().type);

    const simtest::SmbiosStructure* bios = Structure(found, 0);
    ASSERT_NE(nullptr, bios);
    // In SMBIOS, offset 5 of type 0 holds the BIOS version's string number. In type 1, offset 4
    // holds the manufacturer's and offset 5 the product name's.
    EXPECT_EQ("Q42 v1.07", bios->String(5));
    const simtest::SmbiosStructure* system = Structure(found, 1);
    ASSERT_NE(nullptr, system);
    EXPECT_EQ("  Kestrel Board  ", system->String(5));
    EXPECT_EQ("Acme", system->String(4));
    // The first three UUID fields are little-endian.
    const uint8_t uuid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    // The UUID fills offsets 8 through 23 of type 1, so the formatted area needs at least 0x18
    // bytes before the memcmp.
    ASSERT_GE(system->formatted.size(), 0x18u);
    EXPECT_EQ(0, std::memcmp(uuid, &system->formatted[8], 16));
    // A type 3 structure is present even though the profile names nothing for it.
    EXPECT_NE(nullptr, Structure(found, 3));
}

TEST(SystemBoardTest, ProfileLeavesOutStructuresAndStrings) {
    struct Case {
        const char* profile;
        bool bios;
        bool system;
        size_t count;
    };
    // Each null key drops one whole structure from the default four, and the entry point's count
    // follows. With both keys null, two structures are left.
    const Case cases[] = {
        {R"({})", true, true, 4},
        {R"({"productName": null})", true, false, 3},
        {R"({"biosVersion": null})", false, true, 3},
        {R"({"productName": null, "biosVersion": null})", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Found found;
        // The memory object is a temporary. FindTable finishes with it before the full expression
        // ends.
        ASSERT_TRUE(FindTable(sim::CPhysicalMemory(System(c.profile)), &found));
        EXPECT_EQ(c.count, found.structures.size());
        EXPECT_EQ(c.count, found.entry.count);
        EXPECT_EQ(c.bios, Structure(found, 0) != nullptr);
        EXPECT_EQ(c.system, Structure(found, 1) != nullptr);
    }

    // An empty product name is no string at all, as the standard has it.
    Found found;
    ASSERT_TRUE(FindTable(sim::CPhysicalMemory(System(R"({"productName": ""})")), &found));
    const simtest::SmbiosStructure* system = Structure(found, 1);
    ASSERT_NE(nullptr, system);
    // Byte 5 is the product name's string number, and zero means no string.
    EXPECT_EQ(0, system->formatted[5]);
}

TEST(SystemBoardTest, FirmwareTableCarriesTheSameTable) {
    sim::CSystemProfile system = System(R"({"productName": "Kestrel Board"})");
    sim::CPhysicalMemory memory(system);
    Found found;
    ASSERT_TRUE(FindTable(memory, &found));
    std::vector<uint8_t> inMemory = Read(memory, found.entry.tableAddress, found.entry.tableLength);

    // The buffer starts with an 8-byte header. Byte 0 is zero, bytes 1 and 2 are the version the
    // entry point gives, and bytes 4 to 7 are the little-endian length of what follows. After the
    // header come the same table bytes that memory holds.
    std::vector<uint8_t> buffer = sim::BuildFirmwareTable(system);
    ASSERT_GE(buffer.size(), 8u);
    EXPECT_EQ(0, buffer[0]);  // calling method
    EXPECT_EQ(found.entry.major, buffer[1]);
    EXPECT_EQ(found.entry.minor, buffer[2]);
    EXPECT_EQ(buffer.size() - 8, simtest::Le32(&buffer[4]));
    EXPECT_EQ(inMemory, std::vector<uint8_t>(buffer.begin() + 8, buffer.end()));

    // "absent" gives no buffer at all. "empty" gives just the 8-byte header with a length of zero.
    EXPECT_TRUE(sim::BuildFirmwareTable(System(R"({"firmwareTable": "absent"})")).empty());
    std::vector<uint8_t> empty = sim::BuildFirmwareTable(System(R"({"firmwareTable": "empty"})"));
    ASSERT_EQ(8u, empty.size());
    EXPECT_EQ(0u, simtest::Le32(&empty[4]));
    // Without a table for the service the legacy entry point still holds one.
    ASSERT_TRUE(FindTable(sim::CPhysicalMemory(System(R"({"firmwareTable": "empty"})")), &found));
    EXPECT_GT(found.structures.size(), 1u);
}

// The window's offset of the first "$MRXFLSH", or -1.
long RomHeaderAt(const sim::CPhysicalMemory& memory) {
    // Scans every byte, not only 16-byte boundaries, because the header may sit at any offset,
    // such as 4097.
    std::vector<uint8_t> area = Read(memory, 0xF0000, 0x10000);
    for (size_t at = 0; at + 8 <= area.size(); ++at) {
        if (std::memcmp(&area[at], "$MRXFLSH", 8) == 0) return static_cast<long>(at);
    }
    return -1;
}

TEST(SystemBoardTest, RomFlashHeaderLiesWhereTheProfileSays) {
    sim::CPhysicalMemory memory(System(R"({"romStrings": ["first", "Z31", "third"], "romHeaderOffset": 4097})"));
    ASSERT_EQ(4097, RomHeaderAt(memory));
    // The strings start 31 bytes after the signature, each with its own NUL: 0xF0000 + 4097 + 31.
    std::vector<uint8_t> strings = Read(memory, 0xF0000 + 4097 + 31, 19);
    EXPECT_EQ(std::string("first\0Z31\0third\0", 16), std::string(strings.begin(), strings.begin() + 16));

    // At the last offset that holds the signature the strings fall off the
    // end of the area; nothing is written beyond it.
    sim::CPhysicalMemory last(System(R"({"romHeaderOffset": "0xFFF8"})"));
    // 0xFFF8 plus the 8 signature bytes ends exactly at 0x10000. The 16 bytes at 0x100000, just
    // past the window, must still read as ones.
    EXPECT_EQ(0xFFF8, RomHeaderAt(last));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xFF), Read(last, 0x100000, 16));
    // 65519 is 0xFFEF written in decimal, and both forms place the header at the same offset.
    EXPECT_EQ(0xFFEF, RomHeaderAt(sim::CPhysicalMemory(System(R"({"romHeaderOffset": 65519})"))));

    // A null romFamily leaves the header out. An empty romFamily keeps the header.
    EXPECT_EQ(-1, RomHeaderAt(sim::CPhysicalMemory(System(R"({"romFamily": null})"))));
    sim::CPhysicalMemory emptyFamily(System(R"({"romFamily": ""})"));
    long at = RomHeaderAt(emptyFamily);
    ASSERT_GE(at, 0);
    // Reads 40 bytes from the start of the strings. The first NUL found must be followed at once
    // by a second one.
    std::vector<uint8_t> bytes = Read(emptyFamily, 0xF0000 + static_cast<uint64_t>(at) + 31, 40);
    std::string text(bytes.begin(), bytes.end());
    size_t firstEnd = text.find('\0');
    ASSERT_NE(std::string::npos, firstEnd);
    EXPECT_EQ('\0', text[firstEnd + 1]) << "the second string is empty";
}

TEST(SystemBoardTest, MemoryOutsideTheModelsReadsAsOnes) {
    sim::CPhysicalMemory memory(System(R"({"chipsetRevision": 19})"));
    // The byte at 0xE0000008 carries the profile's chipsetRevision. The next 4 KiB page, at
    // 0xE0001000, reads as ones.
    EXPECT_EQ(19, Read(memory, 0xE0000008, 1)[0]);
    EXPECT_EQ(std::vector<uint8_t>(4, 0xFF), Read(memory, 0xE0001000, 4));
    // These 8 bytes run past the top of the 64-bit address space and still come back as ones.
    EXPECT_EQ(std::vector<uint8_t>(8, 0xFF), Read(memory, 0xFFFFFFFFFFFFFFFCull, 8));
    // Across the end of the BIOS area: ROM zeros, then nothing.
    std::vector<uint8_t> edge = Read(memory, 0xFFFFE, 4);
    // 0xFFFFE is two bytes before the window ends at 0xFFFFF. That gives two zero ROM bytes, then
    // two 0xFF bytes from outside every model.
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 0xFF, 0xFF}), edge);
}

TEST(SystemBoardTest, RawBytesGoOverTheAreaLast) {
    // An anchor without its intermediate anchor, then the real entry point
    // broken the same way: a reader finds no entry point at all.
    sim::CPhysicalMemory memory(System(R"({"entryPointOffset": 4096,
        "biosAreaBytes": [{"offset": 256, "hex": "5f534d5f"}, {"offset": 4112, "hex": "00"}]})"));
    std::vector<uint8_t> area = Read(memory, 0xF0000, 0x10000);
    // The raw "_SM_" bytes land at 256. Offset 4112 is 4096 + 16, the first byte of the real entry
    // point's "_DMI_", which is now zeroed. So neither anchor has its intermediate anchor.
    EXPECT_EQ(0, std::memcmp(&area[256], "_SM_", 4));
    simtest::EntryPoint entry;
    EXPECT_FALSE(simtest::FindEntryPoint(area, &entry));
    EXPECT_EQ(0, std::memcmp(&area[4096], "_SM_", 4));

    // A null entryPointOffset leaves no entry point anywhere in the window.
    sim::CPhysicalMemory none(System(R"({"entryPointOffset": null})"));
    EXPECT_FALSE(simtest::FindEntryPoint(Read(none, 0xF0000, 0x10000), &entry));
}

TEST(SystemBoardTest, BadSystemProfilesAreRefused) {
    // Every case is valid JSON that FromJson must refuse with a message. For example, 65529 + 8
    // passes 0x10000, so the signature cannot fit (the last fit is 0xFFF8). 65506 + 0x1F is 65537.
    // The first UUID has one hex digit too few and the second is grouped wrongly. Two bytes
    // written at 65535 run past the window. A chipsetRevision of 256 does not fit in a byte.
    const char* cases[] = {
        R"({"colour": "blue"})",
        R"({"romHeaderOffset": 65529})",
        R"({"entryPointOffset": 65506})",
        R"({"uuid": "00112233-4455-6677-8899-aabbccddeef"})",
        R"({"uuid": "0011223344556677-8899-aabb-ccddeeff"})",
        R"({"firmwareTable": "maybe"})",
        R"({"romStrings": ["a", "b"]})",
        R"({"romStrings": ["a", "b", "c"], "romFamily": "x"})",
        R"({"romStrings": ["a", "b", "c"], "romFamily": null})",
        R"({"biosAreaBytes": [{"offset": 65535, "hex": "0000"}]})",
        R"({"biosAreaBytes": [{"offset": 1, "hex": "zz"}]})",
        R"({"biosAreaBytes": [{"hex": "00"}]})",
        R"({"productName": "a\u0000b"})",
        R"({"chipsetRevision": 256})",
    };
    for (const char* text : cases) {
        json value;
        std::string error;
        ASSERT_TRUE(sim::ParseJson(text, &value, &error)) << text;
        sim::CSystemProfile system;
        EXPECT_FALSE(sim::CSystemProfile::FromJson(value, &system, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Null values, an empty string and raw bytes all round-trip. The JSON comes back the same and so
// does every byte of the BIOS window.
TEST(SystemBoardTest, ProfileSurvivesItsOwnJson) {
    sim::CSystemProfile system = System(R"({"productName": null, "romStrings": ["a", "", "c"],
        "entryPointOffset": null, "firmwareTable": "empty", "chipsetRevision": 3,
        "biosAreaBytes": [{"offset": 16, "hex": "abcd"}]})");
    sim::CSystemProfile again;
    std::string error;
    ASSERT_TRUE(sim::CSystemProfile::FromJson(system.ToJson(), &again, &error)) << error;
    EXPECT_EQ(system.ToJson(), again.ToJson());
    EXPECT_EQ(Read(sim::CPhysicalMemory(system), 0xF0000, 0x10000),
              Read(sim::CPhysicalMemory(again), 0xF0000, 0x10000));
}

// Each test gets its own state directory under the temp path, and TearDown removes it whatever the
// outcome.
class MachineBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random_device draws in the name keep runs that overlap from sharing a directory.
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-board-" + std::to_string(random()) + std::to_string(random()));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_State, ignored);
    }
    // On failure this records the expectation and returns null, so callers ASSERT on the result.
    std::unique_ptr<sim::CMachine> Open(const char* profile) {
        json value;
        std::string error;
        EXPECT_TRUE(sim::ParseJson(profile, &value, &error));
        std::unique_ptr<sim::CMachine> machine = sim::CMachine::Open(m_State.string(), &value, &error);
        EXPECT_TRUE(machine) << error;
        return machine;
    }
    fs::path m_State;
};

TEST_F(MachineBoardTest, FirmwareTableChangesSizeWhileTheFaultLasts) {
    std::unique_ptr<sim::CMachine> machine = Open(R"({"faults": {"firmwareTableResizes": 3}})");
    ASSERT_TRUE(machine);
    std::vector<size_t> sizes;
    for (int i = 0; i < 5; ++i) {
        // Each table, once its 8-byte header is skipped, must walk cleanly even while its size
        // keeps changing.
        std::vector<uint8_t> table = machine->FirmwareTable(0x52534D42, 0);
        std::vector<simtest::SmbiosStructure> structures;
        ASSERT_TRUE(simtest::WalkSmbios(std::vector<uint8_t>(table.begin() + 8, table.end()), &structures));
        sizes.push_back(table.size());
    }
    // With 3 resizes, requests 0 to 3 each differ from the next, which is three comparisons. After
    // that, requests 3 and 4 match.
    for (size_t i = 0; i + 1 < 4; ++i) EXPECT_NE(sizes[i], sizes[i + 1]) << "request " << i;
    EXPECT_EQ(sizes[3], sizes[4]) << "the fault is used up";
    // A table id other than 0, or another provider, gives nothing.
    EXPECT_TRUE(machine->FirmwareTable(0x52534D42, 1).empty());
    EXPECT_TRUE(machine->FirmwareTable(0x41435049, 0).empty());  // 'ACPI'
}

// Runs a shell command; its standard output.
bool Shell(const std::string& command, const fs::path& output, std::string* text) {
    // Standard output and error both go to the file. A nonzero exit status returns false and
    // leaves text untouched.
    if (std::system((command + " > " + output.string() + " 2>&1").c_str()) != 0) return false;
    std::ifstream file(output);
    std::ostringstream content;
    content << file.rdbuf();
    *text = content.str();
    return true;
}

TEST_F(MachineBoardTest, DmidecodeReadsTheDump) {
    if (std::system("command -v dmidecode > /dev/null 2>&1") != 0) GTEST_SKIP() << "dmidecode is not installed";
    ASSERT_TRUE(Open(R"({"system": {"productName": "Kestrel Test Board", "biosVersion": "Q42 v1.07",
        "biosDate": "05/17/2021"}})"));
    fs::path dump = m_State / "dmi.bin";
    std::ostringstream out;
    std::ostringstream err;
    // Writes the dump file from the state that Open left in m_State. Standard error shows on
    // failure.
    ASSERT_EQ(0, sim::SimMain({"dmi-dump", "--state", m_State.string(), dump.string()}, out, err)) << err.str();

    std::string system;
    ASSERT_TRUE(Shell("dmidecode --from-dump " + dump.string() + " -t 1", m_State / "t1.txt", &system));
    EXPECT_NE(std::string::npos, system.find("Product Name: Kestrel Test Board")) << system;
    EXPECT_EQ(std::string::npos, system.find("checksum")) << system;
    std::string bios;
    ASSERT_TRUE(Shell("dmidecode --from-dump " + dump.string() + " -t 0", m_State / "t0.txt", &bios));
    EXPECT_NE(std::string::npos, bios.find("Version: Q42 v1.07")) << bios;
    EXPECT_NE(std::string::npos, bios.find("Release Date: 05/17/2021")) << bios;
}

TEST_F(MachineBoardTest, DmiDumpHasTheTableAfterTheEntryPoint) {
    ASSERT_TRUE(Open(R"({"system": {"productName": "Board"}})"));
    fs::path dump = m_State / "dmi.bin";
    std::ostringstream out;
    std::ostringstream err;
    // Without an output path the command exits with 2 and writes nothing.
    EXPECT_EQ(2, sim::SimMain({"dmi-dump", "--state", m_State.string()}, out, err));
    ASSERT_EQ(0, sim::SimMain({"dmi-dump", "--state", m_State.string(), dump.string()}, out, err)) << err.str();
    std::ifstream file(dump, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    simtest::EntryPoint entry;
    ASSERT_TRUE(simtest::FindEntryPoint(bytes, &entry));
    // In the dump the entry point is at offset 0 and the table right after it at 0x20. The file
    // ends with the table, so its size is 0x20 + tableLength.
    EXPECT_EQ(0u, entry.offset);
    EXPECT_TRUE(entry.checksumsHold);
    EXPECT_EQ(0x20u, entry.tableAddress);
    ASSERT_EQ(0x20u + entry.tableLength, bytes.size());
    std::vector<simtest::SmbiosStructure> structures;
    ASSERT_TRUE(simtest::WalkSmbios(std::vector<uint8_t>(bytes.begin() + 0x20, bytes.end()), &structures));
    EXPECT_EQ(entry.count, structures.size());

    // A state directory that holds nothing gives exit status 1.
    EXPECT_EQ(1, sim::SimMain({"dmi-dump", "--state", (m_State / "nothing").string(), dump.string()}, out, err));
}

}  // namespace

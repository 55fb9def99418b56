/*
 * Builds the SMBIOS structure table from a system profile and wraps it three ways: in a 2.x entry
 * point, in the firmware-table buffer and in a dmidecode-style dump. Each structure is assembled
 * in a CStructure, and AppendTo copies its formatted area and string set into a CSmbiosTable while
 * counting structures and tracking the largest. BuildSmbiosTable fixes the order: the optional
 * BIOS and system information, the chassis, an optional inactive filler, then the end marker. The
 * other builders start from its result.
 */
#include "sim/board/smbios_image.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/little_endian.h"

namespace sim {

namespace {

constexpr uint8_t TYPE_BIOS = 0;
constexpr uint8_t TYPE_SYSTEM = 1;
constexpr uint8_t TYPE_CHASSIS = 3;
constexpr uint8_t TYPE_INACTIVE = 126;
constexpr uint8_t SMBIOS_TYPE_END = 127;

constexpr uint8_t BIOS_LENGTH = 0x18;
constexpr uint8_t SYSTEM_LENGTH = 0x1B;
constexpr uint8_t CHASSIS_LENGTH = 0x16;  // no contained elements, then the SKU string
constexpr uint8_t END_LENGTH = 4;
constexpr uint32_t MINIMUM_FILLER = 6;  // a header and the two NULs of an empty string set

// Returns the byte that makes the block sum to 0 modulo 256: bytes summing to 0x37 give 0xC9, and
// a sum of 0 gives 0 because 0x100 truncates.
uint8_t SmbiosChecksum(const uint8_t* data, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

// One structure: its formatted area, then its string set. An empty text is
// no string at all (number 0), as the standard has it.
class CStructure {
public:
    // The formatted area starts zeroed, so any offset never written stays 0.
    CStructure(uint8_t type, uint8_t length, uint16_t handle) : m_Formatted(length, 0) {
        m_Formatted[0] = type;
        m_Formatted[1] = length;
        PutU16(&m_Formatted[2], handle);
    }
    uint8_t* At(size_t offset) { return &m_Formatted[offset]; }
    void SetString(size_t offset, const std::string& text) {
        if (text.empty()) {
            m_Formatted[offset] = 0;
            return;
        }
        m_Strings.push_back(text);
        // String numbers are 1-based in call order, and empty texts are skipped: manufacturer, an
        // empty version, then serial get 1, 0 and 2.
        m_Formatted[offset] = static_cast<uint8_t>(m_Strings.size());
    }
    void AppendTo(CSmbiosTable* table) const {
        size_t start = table->bytes.size();
        table->bytes.insert(table->bytes.end(), m_Formatted.begin(), m_Formatted.end());
        for (const std::string& text : m_Strings) {
            table->bytes.insert(table->bytes.end(), text.begin(), text.end());
            table->bytes.push_back(0);
        }
        // Each string ends in its own NUL and the set ends in one more, so "A" and "BC" append
        // "A\0BC\0\0"; with no strings the set is two NULs.
        if (m_Strings.empty()) table->bytes.push_back(0);
        table->bytes.push_back(0);
        ++table->count;
        table->largest = std::max<uint16_t>(table->largest, static_cast<uint16_t>(table->bytes.size() - start));
    }

private:
    std::vector<uint8_t> m_Formatted;
    std::vector<std::string> m_Strings;
};

void AddBiosInformation(const CSystemProfile& system, CSmbiosTable* table) {
    CStructure bios(TYPE_BIOS, BIOS_LENGTH, 0x0000);
    bios.SetString(0x04, system.biosVendor);
    bios.SetString(0x05, system.biosVersion);
    PutU16(bios.At(0x06), 0xF000);  // the BIOS starts at segment F000
    bios.SetString(0x08, system.biosDate);
    *bios.At(0x09) = 0x7F;  // 8 MiB of ROM, in 64 KiB units less one
    // PCI, upgradeable, shadowing allowed, selectable boot, EDD.
    const uint32_t characteristics = (1u << 7) | (1u << 11) | (1u << 12) | (1u << 16) | (1u << 19);
    // Only four bytes are written at 0x0A, so 0x0E to 0x11 keep the constructor's zero.
    PutU32(bios.At(0x0A), characteristics);
    *bios.At(0x12) = 0x01;  // ACPI
    *bios.At(0x13) = 0x01;  // BBS boot
    *bios.At(0x14) = 0xFF;  // release numbers not given
    *bios.At(0x15) = 0xFF;
    *bios.At(0x16) = 0xFF;
    *bios.At(0x17) = 0xFF;
    bios.AppendTo(table);
}

void AddSystemInformation(const CSystemProfile& system, CSmbiosTable* table) {
    CStructure information(TYPE_SYSTEM, SYSTEM_LENGTH, 0x0100);
    information.SetString(0x04, system.manufacturer);
    information.SetString(0x05, system.productName);
    information.SetString(0x06, system.version);
    information.SetString(0x07, system.serialNumber);
    // Since 2.6 the first three fields of the UUID are little-endian.
    const uint8_t* uuid = system.uuid.data();
    const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The first three UUID fields are reversed byte by byte: stored bytes 00 11 22 33 44 55 66 77
    // are written as 33 22 11 00 55 44 77 66, and the last eight are copied unchanged.
    for (int i = 0; i < 16; ++i) *information.At(0x08 + i) = uuid[order[i]];
    *information.At(0x18) = 0x06;  // woken by the power switch
    information.SetString(0x19, std::string());
    // "Server" takes the next number after whichever earlier strings were non-empty, so it is 5
    // when all four are set.
    information.SetString(0x1A, "Server");
    information.AppendTo(table);
}

void AddChassis(const CSystemProfile& system, CSmbiosTable* table) {
    CStructure chassis(TYPE_CHASSIS, CHASSIS_LENGTH, 0x0300);
    chassis.SetString(0x04, system.manufacturer);
    *chassis.At(0x05) = 0x17;  // rack mount chassis
    chassis.SetString(0x06, std::string());
    chassis.SetString(0x07, system.serialNumber);
    chassis.SetString(0x08, std::string());
    *chassis.At(0x09) = 0x03;  // boot-up, power supply and thermal state safe
    *chassis.At(0x0A) = 0x03;
    *chassis.At(0x0B) = 0x03;
    *chassis.At(0x0C) = 0x03;  // no security
    *chassis.At(0x11) = 0x01;  // 1U
    *chassis.At(0x12) = 0x02;  // power cords
    *chassis.At(0x13) = 0x00;  // no contained elements
    *chassis.At(0x14) = 0x03;
    // Three string fields here are empty, so the chassis string set holds at most the manufacturer
    // and the serial number.
    chassis.SetString(0x15, std::string());
    chassis.AppendTo(table);
}

}  // namespace

CSmbiosTable BuildSmbiosTable(const CSystemProfile& system, uint32_t fillerBytes) {
    CSmbiosTable table;
    if (system.biosInformation) AddBiosInformation(system, &table);
    if (system.systemInformation) AddSystemInformation(system, &table);
    AddChassis(system, &table);
    if (fillerBytes != 0) {
        // With no strings the filler is its formatted length plus two NULs, so a request of 100
        // gives formatted 98 and 100 bytes in all. Anything from 1 to 5 becomes the 6-byte
        // header-only form, and the min keeps the length within its one-byte field.
        uint32_t size = std::max(fillerBytes, MINIMUM_FILLER);
        uint32_t formatted = std::min<uint32_t>(size - 2, 0xFF);
        CStructure filler(TYPE_INACTIVE, static_cast<uint8_t>(formatted), 0x7E00);
        filler.AppendTo(&table);
    }
    CStructure end(SMBIOS_TYPE_END, END_LENGTH, 0x7F00);
    end.AppendTo(&table);
    return table;
}

std::vector<uint8_t> BuildEntryPoint(const CSmbiosTable& table, uint32_t tableAddress) {
    std::vector<uint8_t> entry(SMBIOS_ENTRY_POINT_SIZE, 0);
    std::memcpy(&entry[0x00], "_SM_", 4);
    entry[0x05] = static_cast<uint8_t>(SMBIOS_ENTRY_POINT_SIZE);
    entry[0x06] = SMBIOS_MAJOR;
    entry[0x07] = SMBIOS_MINOR;
    PutU16(&entry[0x08], table.largest);
    std::memcpy(&entry[0x10], "_DMI_", 5);
    PutU16(&entry[0x16], static_cast<uint16_t>(table.bytes.size()));
    PutU32(&entry[0x18], tableAddress);
    PutU16(&entry[0x1C], table.count);
    // Major 2 and minor 7 pack to 0x27.
    entry[0x1E] = static_cast<uint8_t>((SMBIOS_MAJOR << 4) | SMBIOS_MINOR);
    // The intermediate checksum comes first, over 0x10 to the end with 0x15 still zero; the entry
    // checksum then covers it, so swapping the two lines would leave the outer sum nonzero.
    entry[0x15] = SmbiosChecksum(&entry[0x10], SMBIOS_ENTRY_POINT_SIZE - 0x10);
    entry[0x04] = SmbiosChecksum(entry.data(), SMBIOS_ENTRY_POINT_SIZE);
    return entry;
}

std::vector<uint8_t> BuildFirmwareTable(const CSystemProfile& system, uint32_t fillerBytes) {
    // Absent yields no bytes at all; any other kind that is not Present keeps table empty and
    // returns the 8-byte header alone.
    if (system.firmwareTable == FirmwareTableKind::Absent) return {};
    std::vector<uint8_t> table;
    if (system.firmwareTable == FirmwareTableKind::Present) table = BuildSmbiosTable(system, fillerBytes).bytes;
    std::vector<uint8_t> buffer(8, 0);
    buffer[1] = SMBIOS_MAJOR;
    buffer[2] = SMBIOS_MINOR;
    // Bytes 0 and 3 stay zero; a 300-byte table yields a 308-byte buffer with 300 in bytes 4 to 7.
    PutU32(&buffer[4], static_cast<uint32_t>(table.size()));
    buffer.insert(buffer.end(), table.begin(), table.end());
    return buffer;
}

std::vector<uint8_t> BuildDmiDump(const CSystemProfile& system) {
    CSmbiosTable table = BuildSmbiosTable(system);
    std::vector<uint8_t> dump = BuildEntryPoint(table, DMI_DUMP_TABLE_OFFSET);
    // Zero-pads the entry point up to the table offset before the table is appended.
    dump.resize(DMI_DUMP_TABLE_OFFSET, 0);
    dump.insert(dump.end(), table.bytes.begin(), table.bytes.end());
    return dump;
}

}  // namespace sim

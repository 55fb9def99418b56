// The system board's SMBIOS data (version 2.7) built from its profile: the
// structure table (BIOS information, system information, the chassis, the
// end-of-table marker), the 2.x entry point that points at it, the buffer
// the firmware table service returns for 'RSMB', and dmidecode's dump.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/config/system_profile.h"

namespace sim {

constexpr uint8_t SMBIOS_MAJOR = 2;
constexpr uint8_t SMBIOS_MINOR = 7;
// Where the structure table lies in physical memory.
constexpr uint32_t SMBIOS_TABLE_ADDRESS = 0x000E8000;
// dmidecode's dump keeps the table right after the entry point.
constexpr uint32_t DMI_DUMP_TABLE_OFFSET = 0x20;

struct CSmbiosTable {
    std::vector<uint8_t> bytes;
    uint16_t count = 0;    // structures, the end-of-table marker included
    uint16_t largest = 0;  // the largest structure with its strings
};

// fillerBytes > 0 puts an inactive structure (type 126) of that many bytes
// (at least 6) before the end-of-table marker.
CSmbiosTable BuildSmbiosTable(const CSystemProfile& system, uint32_t fillerBytes = 0);

// The 31-byte entry point ("_SM_" ... "_DMI_" ...) with both checksums.
std::vector<uint8_t> BuildEntryPoint(const CSmbiosTable& table, uint32_t tableAddress);

// The firmware table service's raw SMBIOS data: calling method, major,
// minor, DMI revision, 32-bit length, the table. Empty when the profile has
// none; an empty table ("empty") is the 8-byte header alone.
std::vector<uint8_t> BuildFirmwareTable(const CSystemProfile& system, uint32_t fillerBytes = 0);

// The entry point at offset 0 pointing at 0x20, the table from there.
std::vector<uint8_t> BuildDmiDump(const CSystemProfile& system);

}  // namespace sim

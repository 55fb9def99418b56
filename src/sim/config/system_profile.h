// What the server's system board says about itself: the SMBIOS identity,
// the system ROM's flash header in the BIOS area, the host bridge's
// revision and what the operating system's firmware table service hands
// out. The profile's "system" object (see sim/config/profile.h for where it sits):
//
//   "system": {
//     "manufacturer": "Tolvex",       // SMBIOS type 1
//     "productName": "TX360 Gen9",    // type 1 byte 5; "" leaves the string
//                                     // out (number 0), null leaves out the
//                                     // whole type 1 structure
//     "version": "", "serialNumber": "TXS3920A0F",
//     "uuid": "4c3a1b2d-0e5f-4a6b-8c7d-9e0f1a2b3c4d",
//     "biosVendor": "Tolvex",         // SMBIOS type 0
//     "biosVersion": "P70",           // type 0 byte 5; null: no type 0
//     "biosDate": "12/31/2013",
//     "romFamily": "P70",             // the ROM flash header's second string;
//                                     // null: no header in the BIOS area
//     "romStrings": ["...", "...", "..."],  // all three header strings
//                                     // (overrides "romFamily", which must
//                                     // then agree with the second one)
//     "romHeaderOffset": 11840,       // where "$MRXFLSH" starts in the
//                                     // 64 KiB BIOS area (at most 0xFFF8;
//                                     // what runs past the end is cut off)
//     "entryPointOffset": 39472,      // where "_SM_" starts in the BIOS area
//                                     // (at most 0xFFE1); null: none
//     "chipsetRevision": 20,          // the byte at physical 0xE0000008
//     "firmwareTable": "present",     // "absent": the service has no SMBIOS
//                                     // table; "empty": one without structures
//     "biosAreaBytes": [{"offset": 256, "hex": "5f534d5f"}]
//                                     // raw bytes written over the BIOS area
//                                     // last (malformed entry points, ...)
//   }
//
// Numbers may also be texts ("0xFFEF").
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

constexpr uint32_t BIOS_AREA_BASE = 0xF0000;
constexpr uint32_t BIOS_AREA_SIZE = 0x10000;
constexpr uint32_t SMBIOS_ENTRY_POINT_SIZE = 0x1F;
constexpr uint32_t ROM_HEADER_SIGNATURE_SIZE = 8;

enum class FirmwareTableKind { Present, Absent, Empty };

struct CBiosAreaBytes {
    uint32_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct CSystemProfile {
    bool systemInformation = true;  // a type 1 structure
    std::string manufacturer = "Tolvex";
    std::string productName = "TX360 Gen9";
    std::string version;
    std::string serialNumber = "TXS3920A0F";
    std::array<uint8_t, 16> uuid = {0x4c, 0x3a, 0x1b, 0x2d, 0x0e, 0x5f, 0x4a, 0x6b,
                                    0x8c, 0x7d, 0x9e, 0x0f, 0x1a, 0x2b, 0x3c, 0x4d};

    bool biosInformation = true;  // a type 0 structure
    std::string biosVendor = "Tolvex";
    std::string biosVersion = "P70";
    std::string biosDate = "12/31/2013";

    bool romHeader = true;
    std::array<std::string, 3> romStrings = {"Tolvex System ROM", "P70", "12/31/2013"};
    uint32_t romHeaderOffset = 0x2E40;

    bool entryPoint = true;
    uint32_t entryPointOffset = 0x9A30;

    uint8_t chipsetRevision = 0x14;
    FirmwareTableKind firmwareTable = FirmwareTableKind::Present;
    std::vector<CBiosAreaBytes> biosAreaBytes;

    // Reads the "system" object over the defaults; false (with *error) for
    // an unknown member or a value of the wrong kind or range.
    static bool FromJson(const nlohmann::json& system, CSystemProfile* out, std::string* error);
    nlohmann::json ToJson() const;
};

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in the order it is written.
bool ParseUuid(const std::string& text, std::array<uint8_t, 16>* uuid);
std::string UuidText(const std::array<uint8_t, 16>& uuid);

}  // namespace sim

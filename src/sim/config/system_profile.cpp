/*
 * Reads and writes the profile's "system" object. CSystemProfile::FromJson copies the current
 * profile, refuses unknown members, then reads each member over the copy with the helpers below,
 * so a member left out keeps its value and nothing reaches *out unless every member passes. Texts
 * go through CheckString, and offsets go through ReadOffset with a limit that keeps the signature
 * or entry point inside the BIOS area. A null for productName, biosVersion, romFamily or
 * entryPointOffset switches off the part it belongs to. ToJson writes the members back in the form
 * FromJson accepts, with null for what is switched off.
 */
#include "sim/config/system_profile.h"

#include <cctype>

#include "sim/config/json_values.h"

namespace sim {

using nlohmann::json;

namespace {

// Strings go into a table whose length is a 16-bit field.
constexpr size_t MAX_STRING_SIZE = 1024;

// The text FromJson matches for each kind; Present, and any value outside the three, give
// "present".
const char* FirmwareTableName(FirmwareTableKind kind) {
    switch (kind) {
        case FirmwareTableKind::Absent:
            return "absent";
        case FirmwareTableKind::Empty:
            return "empty";
        case FirmwareTableKind::Present:
            break;
    }
    return "present";
}

// Refuses an embedded NUL and anything over 1024 bytes, such as a 1025-byte manufacturer; the
// message names the member that failed.
bool CheckString(const std::string& text, const char* key, std::string* error) {
    if (text.find('\0') != std::string::npos || text.size() > MAX_STRING_SIZE) {
        *error = std::string("\"") + key + "\" must be a text without NUL of at most " +
                 std::to_string(MAX_STRING_SIZE) + " bytes";
        return false;
    }
    return true;
}

bool ReadString(const json& object, const char* key, std::string* out, std::string* error) {
    return ReadMember(object, key, out, error) && CheckString(*out, key, error);
}

// A string that null switches off (the structure or header it belongs to).
bool ReadOptionalString(const json& object, const char* key, bool* present, std::string* out, std::string* error) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    // A null clears *present and leaves *out untouched; an absent member changes neither.
    if (found->is_null()) {
        *present = false;
        return true;
    }
    *present = true;
    return ReadString(object, key, out, error);
}

// Reads an offset from 0 to maximum, and an absent member changes nothing. Only a caller that
// passes a present flag may use null to mean "none"; when the present pointer is null, a null
// value goes on to the number check like any other.
bool ReadOffset(const json& object, const char* key, uint32_t maximum, bool* present, uint32_t* out,
                std::string* error) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (found->is_null() && present != nullptr) {
        *present = false;
        return true;
    }
    uint64_t value = 0;
    if (!ReadUnsigned(*found, maximum, &value)) {
        *error = std::string("\"") + key + "\" must be a BIOS area offset from 0 to " + std::to_string(maximum);
        return false;
    }
    if (present != nullptr) *present = true;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Needs exactly three texts. On failure *strings may already hold some new entries, which FromJson
// discards because it works on a copy.
bool ReadRomStrings(const json& value, std::array<std::string, 3>* strings, std::string* error) {
    if (!value.is_array() || value.size() != 3) {
        *error = "\"romStrings\" must be a list of three texts";
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!value[i].is_string()) {
            *error = "\"romStrings\" must be a list of three texts";
            return false;
        }
        (*strings)[i] = value[i].get<std::string>();
        if (!CheckString((*strings)[i], "romStrings", error)) return false;
    }
    return true;
}

// Builds the list separately and replaces *out only when every entry parses, so one bad entry
// leaves *out as it was.
bool ReadBiosAreaBytes(const json& value, std::vector<CBiosAreaBytes>* out, std::string* error) {
    if (!value.is_array()) {
        *error = "\"biosAreaBytes\" must be a list";
        return false;
    }
    std::vector<CBiosAreaBytes> patches;
    for (const json& item : value) {
        CBiosAreaBytes patch;
        std::string hex;
        std::string bytes;
        if (!OnlyKnownKeys(item, {"offset", "hex"}, "a \"biosAreaBytes\" entry", error) ||
            !ReadOffset(item, "offset", BIOS_AREA_SIZE - 1, nullptr, &patch.offset, error) ||
            !ReadMember(item, "hex", &hex, error)) {
            return false;
        }
        // ReadOffset lets a missing offset through, so it is checked here. The end test keeps the
        // bytes inside the area: offset 0xFFFE with 4 bytes ends at 0x10002, past 0x10000, and is
        // refused.
        if (item.find("offset") == item.end() || !FromHex(hex, &bytes) ||
            patch.offset + bytes.size() > BIOS_AREA_SIZE) {
            *error = "a \"biosAreaBytes\" entry needs an \"offset\" and \"hex\" bytes that fit the BIOS area";
            return false;
        }
        patch.bytes.assign(bytes.begin(), bytes.end());
        patches.push_back(std::move(patch));
    }
    *out = std::move(patches);
    return true;
}

}  // namespace

// Needs 36 characters, with dashes exactly at 8, 13, 18 and 23 and hex digits everywhere else. The
// 32 digits become 16 bytes in written order, so "4c3a1b2d-..." puts 0x4c first, and *uuid is
// written only once every check passes.
bool ParseUuid(const std::string& text, std::array<uint8_t, 16>* uuid) {
    static const size_t DASHES[] = {8, 13, 18, 23};
    if (text.size() != 36) return false;
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = i == DASHES[0] || i == DASHES[1] || i == DASHES[2] || i == DASHES[3];
        if (dash != (text[i] == '-')) return false;
        if (!dash) digits.push_back(text[i]);
    }
    std::string bytes;
    if (!FromHex(digits, &bytes) || bytes.size() != 16) return false;
    for (size_t i = 0; i < 16; ++i) (*uuid)[i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

// Splits the 32 hex digits 8-4-4-4-12 with dashes, giving the text ParseUuid reads.
std::string UuidText(const std::array<uint8_t, 16>& uuid) {
    std::string hex = ToHex(uuid.data(), uuid.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

bool CSystemProfile::FromJson(const json& system, CSystemProfile* out, std::string* error) {
    CSystemProfile parsed = *out;
    // productName and biosVersion use ReadOptionalString, so null drops the whole SMBIOS type 1 or
    // type 0 structure. romHeaderOffset passes no present flag, so null does not switch it off.
    // The limits 0xFFF8 and 0xFFE1 leave room for the 8-byte signature and the 0x1F-byte entry
    // point.
    if (!OnlyKnownKeys(system,
                       {"manufacturer", "productName", "version", "serialNumber", "uuid", "biosVendor", "biosVersion",
                        "biosDate", "romFamily", "romStrings", "romHeaderOffset", "entryPointOffset", "chipsetRevision",
                        "firmwareTable", "biosAreaBytes"},
                       "\"system\"", error) ||
        !ReadString(system, "manufacturer", &parsed.manufacturer, error) ||
        !ReadOptionalString(system, "productName", &parsed.systemInformation, &parsed.productName, error) ||
        !ReadString(system, "version", &parsed.version, error) ||
        !ReadString(system, "serialNumber", &parsed.serialNumber, error) ||
        !ReadString(system, "biosVendor", &parsed.biosVendor, error) ||
        !ReadOptionalString(system, "biosVersion", &parsed.biosInformation, &parsed.biosVersion, error) ||
        !ReadString(system, "biosDate", &parsed.biosDate, error) ||
        !ReadOffset(system, "romHeaderOffset", BIOS_AREA_SIZE - ROM_HEADER_SIGNATURE_SIZE, nullptr,
                    &parsed.romHeaderOffset, error) ||
        !ReadOffset(system, "entryPointOffset", BIOS_AREA_SIZE - SMBIOS_ENTRY_POINT_SIZE, &parsed.entryPoint,
                    &parsed.entryPointOffset, error)) {
        return false;
    }

    std::string uuid;
    if (!ReadMember(system, "uuid", &uuid, error)) return false;
    // An empty text keeps the current uuid.
    if (!uuid.empty() && !ParseUuid(uuid, &parsed.uuid)) {
        *error = "\"uuid\" must be xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
        return false;
    }

    // family starts as the current second ROM string. With neither romFamily nor romStrings given,
    // assigning it back then changes nothing.
    std::string family = parsed.romStrings[1];
    bool familyGiven = system.find("romFamily") != system.end();
    if (!ReadOptionalString(system, "romFamily", &parsed.romHeader, &family, error)) return false;
    auto strings = system.find("romStrings");
    if (strings != system.end() && !strings->is_null()) {
        if (!ReadRomStrings(*strings, &parsed.romStrings, error)) return false;
        // With both members given, a null romFamily or one that differs from the second string is
        // refused; romFamily "P71" with romStrings [.., "P70", ..] fails.
        if (familyGiven && (!parsed.romHeader || family != parsed.romStrings[1])) {
            *error = "\"romFamily\" must be the second of \"romStrings\"";
            return false;
        }
        // Giving romStrings switches the header on.
        parsed.romHeader = true;
    } else {
        // With only romFamily given, it replaces the second string and keeps the other two, so
        // "P71" gives {"Tolvex System ROM", "P71", "12/31/2013"}. A null romFamily switches the
        // header off and keeps the strings.
        parsed.romStrings[1] = family;
    }

    // Seeded with the current revision; the 0xFF limit keeps it to one byte.
    uint64_t revision = parsed.chipsetRevision;
    if (!ReadMember(system, "chipsetRevision", 0xFF, &revision, error)) return false;
    parsed.chipsetRevision = static_cast<uint8_t>(revision);

    std::string table;
    if (!ReadMember(system, "firmwareTable", &table, error)) return false;
    // An empty text keeps the current kind; any other text must be one of the three names.
    if (table == "present") {
        parsed.firmwareTable = FirmwareTableKind::Present;
    } else if (table == "absent") {
        parsed.firmwareTable = FirmwareTableKind::Absent;
    } else if (table == "empty") {
        parsed.firmwareTable = FirmwareTableKind::Empty;
    } else if (!table.empty()) {
        *error = "\"firmwareTable\" must be \"present\", \"absent\" or \"empty\"";
        return false;
    }

    auto patches = system.find("biosAreaBytes");
    // A given biosAreaBytes replaces the list rather than adding to it.
    if (patches != system.end() && !ReadBiosAreaBytes(*patches, &parsed.biosAreaBytes, error)) return false;
    *out = std::move(parsed);
    return true;
}

json CSystemProfile::ToJson() const {
    json patches = json::array();
    for (const CBiosAreaBytes& patch : biosAreaBytes) {
        patches.push_back({{"offset", patch.offset}, {"hex", ToHex(patch.bytes.data(), patch.bytes.size())}});
    }
    json system = {
        {"manufacturer", manufacturer},
        {"productName", systemInformation ? json(productName) : json(nullptr)},
        {"version", version},
        {"serialNumber", serialNumber},
        {"uuid", UuidText(uuid)},
        {"biosVendor", biosVendor},
        {"biosVersion", biosInformation ? json(biosVersion) : json(nullptr)},
        {"biosDate", biosDate},
        {"romFamily", romHeader ? json(romStrings[1]) : json(nullptr)},
        {"romHeaderOffset", romHeaderOffset},
        {"entryPointOffset", entryPoint ? json(entryPointOffset) : json(nullptr)},
        {"chipsetRevision", chipsetRevision},
        {"firmwareTable", FirmwareTableName(firmwareTable)},
        {"biosAreaBytes", patches},
    };
    // romStrings is written only when the header is on, because FromJson switches the header on
    // whenever romStrings is present. romFamily holds the same second string, so the agreement
    // check passes when this output is read back.
    if (romHeader) system["romStrings"] = {romStrings[0], romStrings[1], romStrings[2]};
    return system;
}

}  // namespace sim

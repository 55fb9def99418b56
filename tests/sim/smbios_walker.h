// An SMBIOS reader of the tests' own, written from the standard's layout and
// sharing no code with the server: it finds the 2.x entry point, checks its
// checksums and walks a structure table.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace simtest {

inline uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t Le32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

struct SmbiosStructure {
    uint8_t type = 0;
    std::vector<uint8_t> formatted;  // header included
    std::vector<std::string> strings;

    // The string a byte of the formatted area names; "" for 0 or none.
    std::string String(size_t offset) const {
        if (offset >= formatted.size()) return "<outside>";
        uint8_t number = formatted[offset];
        if (number == 0 || number > strings.size()) return std::string();
        return strings[number - 1];
    }
};

// Walks the table; false when a structure is malformed or runs past the end.
inline bool WalkSmbios(const std::vector<uint8_t>& table, std::vector<SmbiosStructure>* structures) {
    structures->clear();
    size_t at = 0;
    while (at < table.size()) {
        if (table.size() - at < 4) return false;
        uint8_t length = table[at + 1];
        if (length < 4 || table.size() - at < length) return false;
        SmbiosStructure structure;
        structure.type = table[at];
        structure.formatted.assign(table.begin() + static_cast<long>(at),
                                   table.begin() + static_cast<long>(at + length));
        size_t position = at + length;
        if (position + 1 < table.size() && table[position] == 0 && table[position + 1] == 0) {
            position += 2;
        } else {
            for (;;) {
                if (position >= table.size()) return false;
                size_t end = position;
                while (end < table.size() && table[end] != 0) ++end;
                if (end >= table.size()) return false;
                structure.strings.emplace_back(reinterpret_cast<const char*>(&table[position]), end - position);
                position = end + 1;
                if (position >= table.size()) return false;
                if (table[position] == 0) {
                    ++position;
                    break;
                }
            }
        }
        structures->push_back(std::move(structure));
        at = position;
    }
    return true;
}

struct EntryPoint {
    size_t offset = 0;
    bool checksumsHold = false;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t tableLength = 0;
    uint32_t tableAddress = 0;
    uint16_t count = 0;
};

// The first "_SM_" on a 16-byte boundary of the area that has "_DMI_" 16
// bytes later; false when there is none.
inline bool FindEntryPoint(const std::vector<uint8_t>& area, EntryPoint* entry) {
    for (size_t at = 0; at + 0x1F <= area.size(); at += 16) {
        const uint8_t* p = &area[at];
        if (std::memcmp(p, "_SM_", 4) != 0 || std::memcmp(p + 0x10, "_DMI_", 5) != 0) continue;
        uint8_t length = p[5];
        uint8_t whole = 0;
        uint8_t intermediate = 0;
        for (size_t i = 0; i < length && at + i < area.size(); ++i) whole = static_cast<uint8_t>(whole + p[i]);
        for (size_t i = 0x10; i < 0x1F; ++i) intermediate = static_cast<uint8_t>(intermediate + p[i]);
        entry->offset = at;
        entry->checksumsHold = length == 0x1F && whole == 0 && intermediate == 0;
        entry->major = p[6];
        entry->minor = p[7];
        entry->tableLength = Le16(p + 0x16);
        entry->tableAddress = Le32(p + 0x18);
        entry->count = Le16(p + 0x1C);
        return true;
    }
    return false;
}

}  // namespace simtest

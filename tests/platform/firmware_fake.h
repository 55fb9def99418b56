// Firmware data for the system information readers: a firmware table
// service answer, the BIOS area and further regions of physical memory,
// built from SMBIOS structures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_testing.h"

namespace fwtest {

constexpr uint32_t BIOS_AREA = 0xF0000;
constexpr uint32_t BIOS_AREA_SIZE = 0x10000;

inline void Put16(std::string* bytes, size_t at, uint16_t value) {
    (*bytes)[at] = static_cast<char>(value & 0xFF);
    (*bytes)[at + 1] = static_cast<char>(value >> 8);
}
inline void Put32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One structure: the 4-byte header (type, formatted length, handle), the
// fields after it and the string set.
inline std::string Structure(uint8_t type, const std::vector<uint8_t>& fields,
                             const std::vector<std::string>& strings) {
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>(type);
    bytes[1] = static_cast<char>(4 + fields.size());
    bytes.append(fields.begin(), fields.end());
    for (const std::string& text : strings) bytes += text + '\0';
    bytes += strings.empty() ? std::string(2, '\0') : std::string(1, '\0');
    return bytes;
}
// BIOS information: vendor string 1, version string 2.
inline std::string BiosInformation(const std::string& vendor, const std::string& version) {
    return Structure(0, {1, 2, 0, 0}, {vendor, version});
}
// System information: manufacturer string 1, product name string 2.
inline std::string SystemInformation(const std::string& manufacturer, const std::string& product) {
    return Structure(1, {1, 2, 0, 0}, {manufacturer, product});
}

// The firmware table service's buffer: 8-byte header, then the table. The
// length field says the table's length unless told otherwise.
inline std::string RsmbBuffer(const std::string& table, int64_t lengthField = -1) {
    std::string bytes(8, '\0');
    bytes[1] = 2;
    bytes[2] = 7;
    Put32(&bytes, 4, lengthField < 0 ? static_cast<uint32_t>(table.size()) : static_cast<uint32_t>(lengthField));
    return bytes + table;
}

// A legacy entry point: "_SM_", "_DMI_" at 0x10, length, address, count.
inline std::string EntryPoint(uint16_t length, uint32_t address, uint16_t count) {
    std::string bytes(0x1F, '\0');
    std::memcpy(&bytes[0], "_SM_", 4);
    bytes[5] = 0x1F;
    std::memcpy(&bytes[0x10], "_DMI_", 5);
    Put16(&bytes, 0x16, length);
    Put32(&bytes, 0x18, address);
    Put16(&bytes, 0x1C, count);
    return bytes;
}

class CFakeFirmware : public IFirmwareSourceForTesting {
public:
    CFakeFirmware() : m_Bios(BIOS_AREA_SIZE, '\0') {}

    bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) override {
        ++m_MemoryReads;
        m_LastAddress = address;
        m_LastLength = length;
        if (!m_MemoryReadable) return false;
        if (address == BIOS_AREA && length == BIOS_AREA_SIZE) {
            std::memcpy(buffer, m_Bios.data(), length);
            return true;
        }
        for (const auto& region : m_Regions) {
            if (address >= region.first && address - region.first + uint64_t{length} <= region.second.size()) {
                std::memcpy(buffer, region.second.data() + (address - region.first), length);
                return true;
            }
        }
        return false;
    }
    uint32_t GetSmbiosTable(void* buffer, uint32_t size) override {
        ++m_TableCalls;
        // Every second answer may be a different size, as when the table
        // changed between the two calls.
        const uint32_t answer = static_cast<uint32_t>(m_Table.size()) + (m_TableCalls % 2 == 0 ? m_SizeChange : 0);
        if (buffer != nullptr && size >= m_Table.size()) std::memcpy(buffer, m_Table.data(), m_Table.size());
        return answer;
    }

    // Places bytes into the BIOS area at an offset; what would lie beyond
    // its end is cut off.
    void PutBios(uint32_t offset, const std::string& bytes) {
        const size_t count = std::min<size_t>(bytes.size(), BIOS_AREA_SIZE - offset);
        m_Bios.replace(offset, count, bytes, 0, count);
    }
    // A legacy entry point in the BIOS area for a table at address.
    void PutLegacyTable(uint32_t entryOffset, uint32_t address, const std::string& table, uint16_t count) {
        PutBios(entryOffset, EntryPoint(static_cast<uint16_t>(table.size()), address, count));
        m_Regions[address] = table;
    }

    std::string m_Table;  // the service's whole answer; empty: no table
    uint32_t m_SizeChange = 0;
    std::string m_Bios;
    std::map<uint32_t, std::string> m_Regions;
    bool m_MemoryReadable = true;
    int m_MemoryReads = 0;
    int m_TableCalls = 0;
    uint32_t m_LastAddress = 0;
    uint32_t m_LastLength = 0;
};

}  // namespace fwtest

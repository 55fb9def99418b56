// The SMBIOS structure table: from the firmware table service when it has
// one, otherwise found through the legacy entry point in the BIOS area of
// physical memory. Every walk stops at the end of the table: data that runs
// past it yields nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/wide_string.h"

constexpr uint8_t SMBIOS_TYPE_BIOS_INFORMATION = 0;
constexpr uint8_t SMBIOS_TYPE_SYSTEM_INFORMATION = 1;
// Byte 5 of both: the number of the BIOS version and the product name.
constexpr uint32_t SMBIOS_BIOS_VERSION_FIELD = 5;
constexpr uint32_t SMBIOS_PRODUCT_NAME_FIELD = 5;
// Byte 7 of system information: the number of the serial number.
constexpr uint32_t SMBIOS_SERIAL_NUMBER_FIELD = 7;

// The BIOS area that holds the legacy entry point (and the ROM flash header).
constexpr uint32_t BIOS_AREA_ADDRESS = 0xF0000;
constexpr uint32_t BIOS_AREA_SIZE = 0x10000;

class CSmbiosTable {
public:
    CSmbiosTable();
    ~CSmbiosTable();
    CSmbiosTable(const CSmbiosTable&) = delete;
    CSmbiosTable& operator=(const CSmbiosTable&) = delete;

    // True when a table is present (loaded now or before).
    bool Load();
    // The first structure of that type, or null.
    const uint8_t* FindStructure(uint8_t type);
    // The string with that number from the structure's string set; 0 and 1
    // both give the first. Empty past the last string of the set.
    CWString GetString(const uint8_t* structure, uint8_t number) const;
    // The string whose number the structure's formatted area holds at
    // offset; empty when the formatted area is shorter.
    CWString GetFieldString(const uint8_t* structure, uint32_t offset) const;
    // The byte of the formatted area at offset; 0 when the area is shorter.
    uint8_t GetFieldByte(const uint8_t* structure, uint32_t offset) const;

    uint32_t GetTableAddress() const { return m_TableAddress; }
    uint32_t GetCount() const { return m_Count; }
    uint32_t GetLength() const { return m_Length; }

private:
    bool LoadFirmwareTable();
    bool ScanBiosArea();
    void Free();
    // Where the structure at offset ends (after its two closing NUL bytes);
    // false when it runs past the table.
    bool NextStructure(uint32_t offset, uint32_t* next) const;
    bool Contains(const uint8_t* structure, uint32_t* offset) const;

    std::unique_ptr<uint8_t[]> m_pData;
    uint32_t m_TableAddress = 0;
    uint32_t m_Count = 0;
    uint32_t m_Length = 0;
};

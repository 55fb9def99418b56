#include "platform/smbios_table.h"

#include <cstring>
#include <new>

#include "platform/firmware_source.h"
#include "platform/little_endian.h"

namespace {

// The firmware table service's buffer: calling method, SMBIOS major and
// minor version, DMI revision, the table's length, then the table.
constexpr uint32_t FIRMWARE_HEADER_SIZE = 8;
constexpr uint32_t FIRMWARE_LENGTH_OFFSET = 4;

// The legacy (2.x) entry point, as far as it is read here.
constexpr char ANCHOR[] = "_SM_";
constexpr char INTERMEDIATE_ANCHOR[] = "_DMI_";
constexpr uint32_t INTERMEDIATE_ANCHOR_OFFSET = 0x10;
constexpr uint32_t TABLE_LENGTH_OFFSET = 0x16;
constexpr uint32_t TABLE_ADDRESS_OFFSET = 0x18;
constexpr uint32_t STRUCTURE_COUNT_OFFSET = 0x1C;
// Every field read lies before this offset.
constexpr uint32_t ENTRY_POINT_FIELDS_END = 0x1E;
constexpr uint32_t LAST_ANCHOR_OFFSET = 0xFFFB;

uint8_t* Allocate(uint32_t size) { return new (std::nothrow) uint8_t[size == 0 ? 1 : size]; }

}  // namespace

CSmbiosTable::CSmbiosTable() = default;
CSmbiosTable::~CSmbiosTable() = default;

bool CSmbiosTable::Load() {
    if (m_pData) return true;
    if (LoadFirmwareTable() && m_Count != 0) return true;
    Free();
    return ScanBiosArea();
}

void CSmbiosTable::Free() {
    m_pData.reset();
    m_Length = 0;
    m_Count = 0;
}

bool CSmbiosTable::LoadFirmwareTable() {
    const uint32_t size = GetSmbiosFirmwareTable(nullptr, 0);
    if (size == 0) return false;
    std::unique_ptr<uint8_t[]> buffer(Allocate(size));
    if (!buffer) return false;
    // A table that changed its size between the two calls counts as none.
    if (GetSmbiosFirmwareTable(buffer.get(), size) != size) return false;
    if (size < FIRMWARE_HEADER_SIZE) return false;
    const uint32_t length = GetLittle32(buffer.get() + FIRMWARE_LENGTH_OFFSET);
    // A length beyond the data the service returned counts as no table.
    if (length > size - FIRMWARE_HEADER_SIZE) return false;

    m_pData.reset(Allocate(length));
    if (!m_pData) return false;
    std::memcpy(m_pData.get(), buffer.get() + FIRMWARE_HEADER_SIZE, length);
    m_Length = length;
    m_Count = 0;
    // Only whole structures count; one that runs past the table ends it.
    uint32_t offset = 0;
    while (offset < m_Length && NextStructure(offset, &offset)) ++m_Count;
    return true;
}

bool CSmbiosTable::ScanBiosArea() {
    m_TableAddress = 0;
    m_Count = 0;
    m_Length = 0;
    std::unique_ptr<uint8_t[]> window(Allocate(BIOS_AREA_SIZE));
    if (window && ReadFirmwareMemory(BIOS_AREA_ADDRESS, window.get(), BIOS_AREA_SIZE)) {
        // Any byte offset, not only paragraph boundaries; an anchor whose
        // fields would lie beyond the window is not an entry point.
        for (uint32_t offset = 0; offset <= LAST_ANCHOR_OFFSET; ++offset) {
            const uint8_t* at = window.get() + offset;
            if (at[0] != '_' || std::memcmp(at, ANCHOR, 4) != 0) continue;
            if (offset + ENTRY_POINT_FIELDS_END > BIOS_AREA_SIZE) continue;
            if (std::memcmp(at + INTERMEDIATE_ANCHOR_OFFSET, INTERMEDIATE_ANCHOR, 5) != 0) continue;
            m_Length = GetLittle16(at + TABLE_LENGTH_OFFSET);
            m_TableAddress = GetLittle32(at + TABLE_ADDRESS_OFFSET);
            m_Count = GetLittle16(at + STRUCTURE_COUNT_OFFSET);
            break;
        }
    }
    if (m_TableAddress == 0 || m_Length == 0) return false;

    m_pData.reset(Allocate(m_Length));
    // Nothing is kept of a table that could not be read, so the next Load
    // tries again instead of taking an unread buffer for a table.
    if (!m_pData || !ReadFirmwareMemory(m_TableAddress, m_pData.get(), m_Length)) {
        Free();
        return false;
    }
    return true;
}

bool CSmbiosTable::NextStructure(uint32_t offset, uint32_t* next) const {
    if (offset + 2 > m_Length) return false;
    const uint8_t* data = m_pData.get();
    for (uint32_t at = offset + data[offset + 1]; at + 1 < m_Length; ++at) {
        if (data[at] == 0 && data[at + 1] == 0) {
            *next = at + 2;
            return true;
        }
    }
    return false;
}

bool CSmbiosTable::Contains(const uint8_t* structure, uint32_t* offset) const {
    if (!m_pData || structure == nullptr) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(m_pData.get());
    const uintptr_t at = reinterpret_cast<uintptr_t>(structure);
    if (at < start || at - start + 2 > m_Length) return false;
    *offset = static_cast<uint32_t>(at - start);
    return true;
}

const uint8_t* CSmbiosTable::FindStructure(uint8_t type) {
    if (!Load()) return nullptr;
    // The count may come from an entry point and promise more structures
    // than the table holds.
    uint32_t offset = 0;
    for (uint32_t index = 0; index < m_Count; ++index) {
        if (offset + 2 > m_Length) return nullptr;
        const uint8_t* structure = m_pData.get() + offset;
        if (structure[0] == type) return offset + structure[1] <= m_Length ? structure : nullptr;
        if (!NextStructure(offset, &offset)) return nullptr;
    }
    return nullptr;
}

CWString CSmbiosTable::GetString(const uint8_t* structure, uint8_t number) const {
    uint32_t offset = 0;
    if (!Contains(structure, &offset)) return CWString();
    const uint8_t* data = m_pData.get();
    uint32_t at = offset + structure[1];
    for (uint8_t skipped = 1; skipped < number; ++skipped) {
        // An empty string ends the set: there is no string of that number.
        if (at >= m_Length || data[at] == 0) return CWString();
        while (at < m_Length && data[at] != 0) ++at;
        ++at;
    }
    uint32_t end = at;
    while (end < m_Length && data[end] != 0) ++end;
    if (end >= m_Length) return CWString();
    return CWString(reinterpret_cast<const char*>(data + at));
}

CWString CSmbiosTable::GetFieldString(const uint8_t* structure, uint32_t field) const {
    uint32_t offset = 0;
    if (!Contains(structure, &offset)) return CWString();
    if (field >= structure[1] || offset + field >= m_Length) return CWString();
    return GetString(structure, structure[field]);
}

uint8_t CSmbiosTable::GetFieldByte(const uint8_t* structure, uint32_t field) const {
    uint32_t offset = 0;
    if (!Contains(structure, &offset)) return 0;
    if (field >= structure[1] || offset + field >= m_Length) return 0;
    return structure[field];
}

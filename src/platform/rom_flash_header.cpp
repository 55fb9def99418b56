/*
 * Reads the 64 KiB BIOS area through the firmware source into a window the object owns, then scans
 * it byte by byte for the flash signature and keeps a pointer into that window where it matched.
 * From the header's offset plus 31, it takes up to three NUL-terminated strings in order and stops
 * at the first one that does not end inside the window.
 */
#include "platform/rom_flash_header.h"

#include <cstring>
#include <new>

#include "platform/firmware_source.h"
#include "platform/smbios_table.h"

CRomFlashHeader::CRomFlashHeader() : m_pWindow(new (std::nothrow) uint8_t[BIOS_AREA_SIZE]) {
    if (!m_pWindow || !ReadFirmwareMemory(BIOS_AREA_ADDRESS, m_pWindow.get(), BIOS_AREA_SIZE)) return;
    for (uint32_t offset = 0; offset <= ROM_FLASH_LAST_OFFSET; ++offset) {
        const uint8_t* at = m_pWindow.get() + offset;
        // Testing '$' first skips the memcmp at most offsets; the last offset, 0xFFEF, keeps the
        // 8-byte compare inside the window.
        if (at[0] == '$' && std::memcmp(at, ROM_FLASH_SIGNATURE, ROM_FLASH_SIGNATURE_SIZE) == 0) {
            m_pHeader = at;
            break;
        }
    }
    if (m_pHeader == nullptr) return;

    // Near the end of the window this offset can pass 0x10000; TakeString then fails at once and
    // all three strings stay empty.
    uint32_t offset = GetHeaderOffset() + ROM_FLASH_STRINGS_OFFSET;
    if (TakeString(&offset, &m_String1) && TakeString(&offset, &m_String2)) TakeString(&offset, &m_String3);
}

CRomFlashHeader::~CRomFlashHeader() = default;

uint32_t CRomFlashHeader::GetHeaderOffset() const {
    return m_pHeader == nullptr ? 0 : static_cast<uint32_t>(m_pHeader - m_pWindow.get());
}

bool CRomFlashHeader::TakeString(uint32_t* offset, CWString* text) const {
    const uint8_t* window = m_pWindow.get();
    uint32_t end = *offset;
    while (end < BIOS_AREA_SIZE && window[end] != 0) ++end;
    if (end >= BIOS_AREA_SIZE) return false;
    *text = CWString(reinterpret_cast<const char*>(window + *offset));
    *offset = end + 1;
    return true;
}

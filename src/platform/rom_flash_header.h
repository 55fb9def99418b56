// The record the system ROM keeps in the BIOS area: the signature
// "$MRXFLSH" at any byte offset, 23 bytes this system does not read, then
// three NUL-terminated strings; the second is the ROM family.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/wide_string.h"

constexpr char ROM_FLASH_SIGNATURE[] = "$MRXFLSH";
constexpr uint32_t ROM_FLASH_SIGNATURE_SIZE = 8;
constexpr uint32_t ROM_FLASH_STRINGS_OFFSET = 31;
// The last offset at which the signature is looked for.
constexpr uint32_t ROM_FLASH_LAST_OFFSET = 0xFFEF;

class CRomFlashHeader {
public:
    // Reads the BIOS area and looks for the header. Strings that would run
    // past the end of the area stay empty.
    CRomFlashHeader();
    ~CRomFlashHeader();
    CRomFlashHeader(const CRomFlashHeader&) = delete;
    CRomFlashHeader& operator=(const CRomFlashHeader&) = delete;

    bool HasHeader() const { return m_pHeader != nullptr; }
    // Offset of the signature in the BIOS area; meaningful with a header.
    uint32_t GetHeaderOffset() const;
    const CWString& GetString1() const { return m_String1; }
    const CWString& GetString2() const { return m_String2; }  // the ROM family
    const CWString& GetString3() const { return m_String3; }

private:
    // The NUL-terminated string at *offset, moving *offset past its NUL;
    // false when it does not end inside the window.
    bool TakeString(uint32_t* offset, CWString* text) const;

    std::unique_ptr<uint8_t[]> m_pWindow;
    const uint8_t* m_pHeader = nullptr;
    CWString m_String1;
    CWString m_String2;
    CWString m_String3;
};

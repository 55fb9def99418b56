/*
 * Implements the parts every flash engine shares: keeping the last error, deciding whether the
 * image is meant for this system, and comparing the device's version with the image's.
 * IsCompatible gives false without an image, without a system id or without an image id, printing
 * a separate end marker to standard output for each case. Otherwise an image id of "ALL", in any
 * letter case, matches any system. Any other id must equal the system id exactly, letter case
 * included.
 */
#include "flashlib/fw_flash.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

#include "foundation/debug_log.h"

namespace {

// Where the compatibility trace says it comes from.
constexpr const char* FWFLASH_HEADER = "flashlib\\fwflash";
constexpr int FWFLASH_ISCOMPATIBLE_LINE = 133;

// Lengths are compared first, so the loop never reads past either string; then each character is
// upper-cased on both sides, so "All" equals "ALL".
bool EqualsIgnoringCase(const CWString& text, const wchar_t* other) {
    const size_t length = std::wcslen(other);
    if (static_cast<size_t>(text.GetLength()) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::towupper(text.GetAt(static_cast<int32_t>(i))) != std::towupper(other[i])) return false;
    }
    return true;
}

}  // namespace

CFwFlash::CFwFlash() { DebugLog("CFwFlash::CFwFlash()\n"); }

CFwFlash::~CFwFlash() { DebugLog("CFwFlash::~CFwFlash()\n"); }

void CFwFlash::SetError(const CWString& text) {
    m_ErrorString = text;
    if (!text.IsEmpty()) {
        DebugLog("CFwFlash Error: %s\n", text.GetNarrow());
    }
}

bool CFwFlash::IsCompatible() {
    // This trace goes to standard output, not to the log.
    std::printf("!!%s:%d: IsCompatible() Start\n", FWFLASH_HEADER, FWFLASH_ISCOMPATIBLE_LINE);
    if (!m_pImage) {
        std::printf("\tEnd1\n");
        return false;
    }
    if (m_SystemId.IsEmpty()) {
        std::printf("\tEnd2\n");
        return false;
    }
    if (m_pImage->m_ImageId.IsEmpty()) {
        std::printf("\tEnd3\n");
        return false;
    }
    DebugLog("CFwFlash::IsCompatible: SystemId = %s\n", m_SystemId.GetNarrow());
    DebugLog("CFwFlash::IsCompatible: ImageId  = %s\n", m_pImage->m_ImageId.GetNarrow());
    // Only "ALL" is matched without regard to case; an id such as "abc" does not match a system id
    // "ABC".
    if (EqualsIgnoringCase(m_pImage->m_ImageId, L"ALL")) return true;
    return std::wcscmp(m_pImage->m_ImageId.GetBuffer(), m_SystemId.GetBuffer()) == 0;
}

uint32_t CFwFlash::CompareVersions() const {
    // Without an image, the device's version is compared against a default-constructed CFwVersion.
    return CompareFwVersions(m_pImage ? m_pImage->m_Version : CFwVersion(), m_CurrentVersion);
}

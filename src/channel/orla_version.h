// The management processor's firmware version as GET_STATUS reports it.
// Stands for the flash library's firmware version type until that exists,
// with the same fields and print format.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"

struct COrlaVersion {
    COrlaVersion() : m_Format(L"%d.%02d") {}

    void Clear() {
        m_Major = m_Minor = m_Reserved = 0;
        m_Year = m_Month = m_Day = 0;
    }

    // "major.minor" in the version's print format.
    CWString GetText() const {
        CWString text;
        text.Format(m_Format.GetBuffer(), static_cast<int>(m_Major), static_cast<int>(m_Minor));
        return text;
    }

    uint32_t m_Major = 0;
    uint32_t m_Minor = 0;
    uint32_t m_Reserved = 0;
    uint32_t m_Year = 0;
    uint32_t m_Month = 0;
    uint32_t m_Day = 0;
    CWString m_Format;
};

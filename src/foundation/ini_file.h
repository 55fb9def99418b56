// The INI reader: the whole file read once into named sections of lines,
// and a section doubling as an ordered list of strings.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/wide_string.h"

class CIniSection {
public:
    CIniSection() = default;
    explicit CIniSection(const CWString& name) : m_Name(name) {}

    // Stores a copy at the end.
    void AddLine(const CWString& line);
    int32_t GetCount() const { return static_cast<int32_t>(m_Lines.size()); }
    // The line at index, or the empty string outside the list.
    CWString GetLine(int32_t index) const;
    const CWString& GetName() const { return m_Name; }

private:
    std::vector<CWString> m_Lines;
    CWString m_Name;  // as written between the brackets
};

class CIniFile {
public:
    // A path that neither begins with a backslash nor has a drive ("C:") is
    // looked for in the host program's directory. A file that cannot be
    // read gives no sections.
    explicit CIniFile(const CWString& path);

    int32_t GetCount() const { return static_cast<int32_t>(m_Sections.size()); }
    const CWString& GetPath() const { return m_Path; }
    // A copy of the first section of that name, ignoring case; an unnamed,
    // empty section when there is none.
    CIniSection GetSection(const wchar_t* name) const;
    // The value of the first line of that key in the section, trimmed of
    // spaces; empty when the section, the key or the value is missing.
    CWString GetValue(const wchar_t* section, const wchar_t* key) const;

private:
    void Read();
    const CIniSection* FindSection(const wchar_t* name) const;

    std::vector<CIniSection> m_Sections;
    CWString m_Path;
};

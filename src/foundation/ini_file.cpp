/*
 * Reads an INI-style text file once, at construction, into named sections of trimmed lines and
 * answers lookups from memory. Read drops empty lines and lines starting with ';', opens a section
 * at each line in brackets, and files other lines under the latest section; lines before the first
 * header are dropped. FindSection matches names without regard to case and returns the first
 * match, which GetSection copies and GetValue searches for a key=value line. A relative path is
 * taken from the host program's directory.
 */
#include "foundation/ini_file.h"

#include <string>

#include "os/file.h"
#include "os/process.h"
#include "os/text.h"

namespace {

// fgets' buffer: a longer physical line arrives as several lines.
constexpr int LINE_SIZE = 1024;

// The host program's directory: its executable's path up to the last
// backslash.
CWString HostDirectory() {
    std::wstring path = os::GetModuleFileName();
    size_t slash = path.rfind(L'\\');
    return CWString(slash == std::wstring::npos ? L"" : path.substr(0, slash).c_str());
}

void TrimSpaces(CWString* text) {
    text->TrimLeft();
    text->TrimRight(L' ');
}

bool IsComment(const CWString& line) { return line.IsEmpty() || line.GetAt(0) == L';'; }

bool IsHeader(const CWString& line) { return line.GetAt(0) == L'[' && line.GetAt(line.GetLength() - 1) == L']'; }

bool SameName(const wchar_t* a, const wchar_t* b) { return os::CompareNoCase(a, b == nullptr ? L"" : b) == 0; }

}  // namespace

void CIniSection::AddLine(const CWString& line) { m_Lines.push_back(line); }

CWString CIniSection::GetLine(int32_t index) const {
    if (index < 0 || index >= GetCount()) {
        return CWString();
    }
    return m_Lines[static_cast<size_t>(index)];
}

CIniFile::CIniFile(const CWString& path) : m_Path(path) {
    if (m_Path.IsEmpty()) {
        return;
    }
    // A path that starts with a backslash or has a colon as its second character is used as it
    // stands. Others, such as "flash.ini", become "<host directory>\flash.ini".
    if (m_Path.GetAt(0) != L'\\' && m_Path.GetAt(1) != L':') {
        m_Path = HostDirectory() + L"\\" + m_Path;
    }
    Read();
}

void CIniFile::Read() {
    os::CFile file;
    // A file that cannot be opened leaves no sections, so every lookup returns empty.
    if (!file.Open(m_Path.GetBuffer(), os::FileMode::ReadText)) {
        return;
    }
    std::vector<CWString> lines;
    char buffer[LINE_SIZE];
    while (file.ReadLine(buffer, LINE_SIZE)) {
        CWString line(buffer);
        line.TrimLeft();
        line.TrimRight(L' ');
        line.TrimRight(L'\n');
        line.TrimRight(L'\r');
        lines.push_back(line);
    }
    file.Close();

    // Lines before the first header belong to no section.
    CIniSection* current = nullptr;
    for (const CWString& line : lines) {
        if (IsComment(line)) {
            continue;
        }
        if (IsHeader(line)) {
            m_Sections.emplace_back(line.Mid(1, line.GetLength() - 2));
            // current is refreshed after each emplace_back, which can move the sections. Only
            // AddLine runs between refreshes, so the pointer stays valid.
            current = &m_Sections.back();
        } else if (current != nullptr) {
            current->AddLine(line);
        }
    }
}

const CIniSection* CIniFile::FindSection(const wchar_t* name) const {
    for (const CIniSection& section : m_Sections) {
        if (SameName(section.GetName(), name)) {
            return &section;
        }
    }
    return nullptr;
}

CIniSection CIniFile::GetSection(const wchar_t* name) const {
    const CIniSection* section = FindSection(name);
    // A missing section yields an empty section, not an error.
    return section != nullptr ? *section : CIniSection();
}

CWString CIniFile::GetValue(const wchar_t* section, const wchar_t* key) const {
    const CIniSection* found = FindSection(section);
    if (found == nullptr) {
        return CWString();
    }
    for (int32_t i = 0; i < found->GetCount(); ++i) {
        CWString line = found->GetLine(i);
        int32_t equals = line.Find(L"=");
        // A line without '=' has an empty name, so it matches only an empty or null key, and then
        // the whole line is the value. For "Port = COM2 = x" the name is "Port" and the value is
        // "COM2 = x".
        CWString name = equals > 0 ? line.Left(equals) : CWString();
        TrimSpaces(&name);
        if (!SameName(name, key)) {
            continue;
        }
        CWString value = equals >= 0 ? line.Mid(equals + 1, line.GetLength() - equals - 1) : line;
        TrimSpaces(&value);
        return value;
    }
    return CWString();
}

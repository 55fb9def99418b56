// CWString: owned wide text with its length and a cached narrow copy for
// logging. A plain value type: every change builds a fresh buffer.
#pragma once

#include <cstdint>
#include <memory>

class CWString {
public:
    CWString();
    CWString(const wchar_t* text);          // NOLINT: implicit, like the texts it stands for
    explicit CWString(const char* narrow);  // converted under the process locale
    CWString(const CWString& other);
    CWString(CWString&& other) noexcept;
    ~CWString();

    CWString& operator=(const CWString& other);
    CWString& operator=(CWString&& other) noexcept;
    CWString& operator=(const wchar_t* text);

    void Assign(const wchar_t* text);  // null yields the empty string
    void Assign(const CWString& other);
    void Empty();

    int32_t GetLength() const { return m_Length; }
    bool IsEmpty() const { return m_Length == 0; }
    const wchar_t* GetBuffer() const;                        // never null
    operator const wchar_t*() const { return GetBuffer(); }  // NOLINT
    // The character at index, or 0 when the index is outside the text.
    wchar_t GetAt(int32_t index) const;

    CWString operator+(const wchar_t* text) const;
    CWString operator+(const CWString& other) const;
    void Append(const wchar_t* text);
    void Append(const CWString& other);
    void AppendChar(wchar_t character);  // NUL leaves the string unchanged

    // Out-of-range requests give the empty string; nothing is clamped.
    CWString Left(int32_t count) const;
    CWString Mid(int32_t start, int32_t count) const;
    CWString Right() const;  // the last character

    void TrimLeft();  // U+0020 only
    void TrimRight(wchar_t character);

    int32_t Find(const wchar_t* text) const;  // -1 when absent
    int32_t FindNoCase(const wchar_t* text) const;

    // Narrow form under the process locale, valid until the next GetNarrow,
    // change or destruction. Never null: text the locale cannot convert
    // gives the part before the first such character.
    const char* GetNarrow() const;
    // printf-style, "%s" taking wide text as on Windows.
    void Format(const wchar_t* format, ...);

private:
    // Takes a buffer of length + 1 characters holding the new text.
    void Take(std::unique_ptr<wchar_t[]> buffer, int32_t length);
    // Builds the string from the first length characters of text.
    void Set(const wchar_t* text, size_t length);
    void Concatenate(const wchar_t* text, size_t length);

    int32_t m_Length;
    std::unique_ptr<wchar_t[]> m_pBuffer;
    // Derived: the last narrow conversion, replaced by every GetNarrow.
    mutable std::unique_ptr<char[]> m_pNarrow;
};

// Expat's text (XML_Char) as wchar_t. Where XML_Char is a UTF-16 code unit
// and wchar_t holds UTF-32, surrogate pairs become one character and an
// unpaired surrogate becomes U+FFFD; where both are UTF-16 the units are
// copied as they are.
#pragma once

#include <expat.h>

#include <cstddef>
#include <memory>

// Converts count units into out, which has room for count characters (the
// result is never longer). Returns the number of characters written.
size_t ConvertXmlChars(const XML_Char* text, size_t count, wchar_t* out);

// A reusable buffer holding the wide form of one text at a time.
class CXmlTextBuffer {
public:
    // NUL-terminated wide copy, valid until the next Convert; null when
    // memory runs out or text is null.
    const wchar_t* Convert(const XML_Char* text);
    const wchar_t* Convert(const XML_Char* text, size_t count, size_t* length);

private:
    bool Reserve(size_t size);

    std::unique_ptr<wchar_t[]> m_pBuffer;
    size_t m_Size = 0;
};

// Wide copies of Expat's attribute list: names and values in pairs, ended
// by a null entry.
class CXmlAttributeBuffer {
public:
    bool Convert(const XML_Char** attributes);
    const wchar_t* const* Get() const { return m_pPointers.get(); }

private:
    std::unique_ptr<const wchar_t*[]> m_pPointers;
    std::unique_ptr<wchar_t[]> m_pText;
};

/*
 * Converts Expat's XML_Char text into wchar_t text. Units are copied one for one when the widths
 * match; otherwise UTF-16 is decoded into code points. CXmlTextBuffer keeps one buffer that grows
 * as needed and holds one converted text at a time. CXmlAttributeBuffer packs all attribute texts
 * into one block, with a null-ended pointer array into it. Both refuse texts longer than
 * MAX_TEXT_LENGTH.
 */
#include "package/xml_text.h"

#include <cstdint>
#include <new>

namespace {

static_assert(sizeof(XML_Char) == 2 || sizeof(XML_Char) == sizeof(wchar_t), "Expat must be the UTF-16 build");

// The division by 4 keeps length sums plus their terminators, multiplied by sizeof(wchar_t), well
// below SIZE_MAX, so no size computation below can wrap.
constexpr size_t MAX_TEXT_LENGTH = SIZE_MAX / sizeof(wchar_t) / 4;

// A wcslen for XML_Char; text must be non-null and NUL-terminated.
size_t XmlLength(const XML_Char* text) {
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

}  // namespace

// The output is never longer than the input, because a pair of units becomes one character.
// Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone 0xDC00
// gives 0xFFFD.
size_t ConvertXmlChars(const XML_Char* text, size_t count, wchar_t* out) {
    if constexpr (sizeof(XML_Char) == sizeof(wchar_t)) {
        for (size_t i = 0; i < count; ++i) {
            out[i] = static_cast<wchar_t>(text[i]);
        }
        return count;
    } else {
        size_t written = 0;
        for (size_t i = 0; i < count; ++i) {
            uint32_t unit = static_cast<uint16_t>(text[i]);
            uint32_t character = unit;
            if (unit >= 0xD800 && unit <= 0xDFFF) {
                character = 0xFFFD;
                // Only a high surrogate with its low half inside this piece
                // makes a pair; the piece is never read past its end.
                if (unit <= 0xDBFF && i + 1 < count) {
                    uint32_t low = static_cast<uint16_t>(text[i + 1]);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        character = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        ++i;
                    }
                }
            }
            out[written++] = static_cast<wchar_t>(character);
        }
        return written;
    }
}

// The buffer only grows and its old contents are not copied, because each Convert rewrites it from
// the start. On allocation failure the old buffer stays in place.
bool CXmlTextBuffer::Reserve(size_t size) {
    if (size <= m_Size) {
        return true;
    }
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
    if (!buffer) {
        return false;
    }
    m_pBuffer = std::move(buffer);
    m_Size = size;
    return true;
}

const wchar_t* CXmlTextBuffer::Convert(const XML_Char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = 0;
    // length is only needed by the inner call; callers of this overload rely on the terminating
    // NUL.
    return Convert(text, XmlLength(text), &length);
}

const wchar_t* CXmlTextBuffer::Convert(const XML_Char* text, size_t count, size_t* length) {
    if (text == nullptr || count > MAX_TEXT_LENGTH || !Reserve(count + 1)) {
        return nullptr;
    }
    *length = ConvertXmlChars(text, count, m_pBuffer.get());
    // The NUL goes at the converted length, which can be shorter than count.
    m_pBuffer[*length] = L'\0';
    return m_pBuffer.get();
}

// Counts only complete name and value pairs, stopping at the first null. For {"id", "7", null},
// count is 2 and textSize is 3 + 2 = 5 units.
bool CXmlAttributeBuffer::Convert(const XML_Char** attributes) {
    size_t count = 0;
    size_t textSize = 0;
    while (attributes[count] && attributes[count + 1]) {
        for (size_t i = count; i < count + 2; ++i) {
            size_t length = XmlLength(attributes[i]);
            // Checked before adding, so textSize can never pass MAX_TEXT_LENGTH.
            if (length > MAX_TEXT_LENGTH - textSize) {
                return false;
            }
            textSize += length + 1;
        }
        count += 2;
    }
    // The extra entries hold the terminating null and keep both allocations non-empty when there
    // are no pairs.
    m_pPointers.reset(new (std::nothrow) const wchar_t*[count + 1]);
    m_pText.reset(new (std::nothrow) wchar_t[textSize + 1]);
    if (!m_pPointers || !m_pText) {
        return false;
    }
    wchar_t* next = m_pText.get();
    for (size_t i = 0; i < count; ++i) {
        // Each text is measured again here; the first loop kept only the running total.
        size_t written = ConvertXmlChars(attributes[i], XmlLength(attributes[i]), next);
        next[written] = L'\0';
        m_pPointers[i] = next;
        next += written + 1;
    }
    m_pPointers[count] = nullptr;
    return true;
}

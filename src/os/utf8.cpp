/*
 * Converts wide text to UTF-8 without going through the C runtime's locale. WideToUtf8 reads each
 * code unit through Unit, joins a high surrogate followed by a low one into a single code point,
 * and turns a lone surrogate or a value above U+10FFFF into U+FFFD. AppendUtf8 then writes the
 * one- to four-byte form. The std::wstring overload passes its data and size.
 */
#include "os/utf8.h"

#include <cstdint>

namespace os {
namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

// The code point's range picks the byte count. For example, U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9.
void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Through the unsigned type of the same width, so a 2-byte wchar_t never
// sign-extends.
uint32_t Unit(wchar_t character) {
    return sizeof(wchar_t) == 2 ? static_cast<uint16_t>(character) : static_cast<uint32_t>(character);
}

}  // namespace

std::string WideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    if (text == nullptr) return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = Unit(text[i]);
        // The i + 1 < length test keeps a high surrogate in the last position from reading past
        // the text; that unit then falls through to U+FFFD.
        if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(Unit(text[i + 1]))) {
            // For example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, and both units
            // are consumed.
            AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (Unit(text[i + 1]) - 0xDC00));
            ++i;
            continue;
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || unit > 0x10FFFF) unit = REPLACEMENT;
        AppendUtf8(&out, unit);
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

}  // namespace os

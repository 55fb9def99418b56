/*
 * Converts text between wide and narrow forms and maps paths between Windows and POSIX forms.
 * Locale conversions try the process locale first and fall back to UTF-8 when it fails. DecodeUtf8
 * is the shared UTF-8 reader and turns bad bytes into U+FFFD.
 */
#include "os/posix/convert.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include "os/utf8.h"
#include "os/posix/wow64_paths.h"

namespace os {
namespace posix {
namespace {

std::wstring DecodeUtf8(const char* text) {
    std::wstring out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t c = *p;
        // The lead byte fixes how many continuation bytes follow. 0xC3 needs 1, 0xE2 needs 2 and
        // 0xF0 needs 3; a stray continuation byte or 0xF8 and above gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++p;
            continue;
        }
        // Keeps the lead byte's payload bits: 0x3F>>1 = 0x1F for two-byte forms, 0x0F for
        // three-byte and 0x07 for four-byte ones.
        c &= extra == 0 ? 0x7F : (0x3F >> extra);
        int i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) break;
            c = (c << 6) | (p[i] & 0x3F);
        }
        static const uint32_t MINIMUM[] = {0, 0x80, 0x800, 0x10000};
        // Rejects cut-short sequences, overlong forms, values past U+10FFFF and surrogates. C0 80
        // decodes to 0, which is below 0x80, so it is rejected. p += i skips only the bytes
        // already read, so a NUL or a new lead byte is read again.
        if (i <= extra || c < MINIMUM[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            p += i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(c));
        p += extra + 1;
    }
    return out;
}

}  // namespace

std::string ToNarrow(const wchar_t* text) {
    if (text == nullptr) return std::string();
    std::mbstate_t state{};
    const wchar_t* source = text;
    size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    // wcsrtombs returns -1 when some character has no form in the locale, and then the whole text
    // goes out as UTF-8.
    if (length == static_cast<size_t>(-1)) return WideToUtf8(text, std::wcslen(text));
    std::string out(length, '\0');
    state = std::mbstate_t{};
    source = text;
    std::wcsrtombs(&out[0], &source, length + 1, &state);
    return out;
}

std::wstring ToWide(const char* text) {
    if (text == nullptr) return std::wstring();
    std::mbstate_t state{};
    const char* source = text;
    size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1)) return DecodeUtf8(text);
    std::wstring out(length, L'\0');
    state = std::mbstate_t{};
    source = text;
    std::mbsrtowcs(&out[0], &source, length + 1, &state);
    return out;
}

std::string ToUtf8(const wchar_t* text) {
    return text == nullptr ? std::string() : WideToUtf8(text, std::wcslen(text));
}

// Text up to an embedded NUL, as the wide form cannot carry one.
std::wstring FromUtf8(const std::string& text) { return DecodeUtf8(text.c_str()); }

std::string MapPath(const char* path) {
    if (path == nullptr) return std::string();
    // The WOW64 redirection is applied to the Windows form, before the drive is dropped and the
    // slashes are turned.
    std::string out = Wow64RedirectedPath(path);
    // A UNC path ("\\server\share\...") names another machine's files,
    // which this port has none of: it maps to nothing.
    if (out.size() >= 2 && (out[0] == '\\' || out[0] == '/') && (out[1] == '\\' || out[1] == '/') &&
        (out[0] == '\\' || out[1] == '\\')) {
        return std::string();
    }
    char first = out.empty() ? '\0' : out[0];
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    // C:\dir becomes \dir and then /dir; a colon anywhere but second stays.
    if (letter && out.size() >= 2 && out[1] == ':') out.erase(0, 2);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string MapPath(const wchar_t* path) {
    if (path == nullptr) return std::string();
    return MapPath(ToNarrow(path).c_str());
}

std::wstring ToWindowsPath(const std::string& path) {
    std::wstring out = ToWide(path.c_str());
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    // The Linux file system is drive C:.
    if (!out.empty() && out[0] == L'\\') out.insert(0, L"C:");
    return out;
}

}  // namespace posix
}  // namespace os

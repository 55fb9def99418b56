/*
 * Formats, compares, upper-cases and decodes wide text on POSIX. FormatWide first rewrites a
 * Windows-style printf format through TranslateFormat into the spellings vswprintf expects, then
 * formats into a fixed buffer that always ends in a terminator. CompareNoCase and UpperCase follow
 * the C library's current locale, which SetUserDefaultLocale takes from the environment.
 * DecodeShiftJisPair sends each two-byte character through a single iconv converter, opened on the
 * first call and shared by all threads under a mutex.
 */
#include "os/text.h"

#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>

namespace os {

// The empty name takes the locale from the environment's LANG and LC_* variables; towupper and
// wcscasecmp below follow it.
void SetUserDefaultLocale() { setlocale(LC_ALL, ""); }

namespace {

bool IsFlag(wchar_t c) { return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The format in this C library's terms: without a size, "%s" and "%c" are
// wide ("%ls", "%lc") and "%S" and "%C" narrow; "h" makes a text narrow and
// "w" wide; the Microsoft sizes "I64", "I32" and "I" become "ll", "" and "z".
std::wstring TranslateFormat(const wchar_t* format) {
    std::wstring out;
    const wchar_t* p = format;
    // Example: L"%-5I64d %s" becomes L"%-5lld %ls". The flag and width are copied, I64 becomes
    // "ll" before 'd', and the bare 's' gains "l".
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        // "%%" is copied whole, so the second '%' is not taken as the start of a new spec.
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        while (IsFlag(*p)) out.push_back(*p++);
        while (IsDigit(*p) || *p == L'*') out.push_back(*p++);
        if (*p == L'.') {
            out.push_back(*p++);
            while (IsDigit(*p) || *p == L'*') out.push_back(*p++);
        }
        std::wstring size;
        bool narrow = false;
        bool wide = false;
        // Size letters collect until a non-size character appears. 'h' and 'l' also mark the text
        // narrow or wide, and 'w' only marks it wide without being written out.
        for (;;) {
            if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
                size = L"ll";
                p += 3;
            } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
                // I32 leaves no size at all, as with a plain %d.
                size.clear();
                p += 3;
            } else if (*p == L'I') {
                size = L"z";
                ++p;
            } else if (*p == L'h') {
                narrow = true;
                size.push_back(*p++);
            } else if (*p == L'w') {
                wide = true;
                ++p;
            } else if (*p == L'l') {
                wide = true;
                size.push_back(*p++);
            } else if (*p == L'L' || *p == L'q' || *p == L'j' || *p == L'z' || *p == L't') {
                size.push_back(*p++);
            } else {
                break;
            }
        }
        wchar_t conversion = *p;
        // If the format ends inside a spec, translation stops there, and the part of the spec
        // already copied is kept in out.
        if (conversion == L'\0') break;
        ++p;
        switch (conversion) {
            case L's':
            case L'c':
                // 's' and 'c' are wide unless only 'h' was given: "%s" gives "%ls", "%hs" gives
                // "%s", and "%hls" gives "%ls". The collected size is dropped here.
                out += narrow && !wide ? L"" : L"l";
                out.push_back(conversion);
                break;
            case L'S':
            case L'C':
                // 'S' and 'C' are narrow unless only 'w' or 'l' was given: "%S" gives "%s", and
                // "%wS" gives "%ls".
                out += wide && !narrow ? L"l" : L"";
                out.push_back(conversion == L'S' ? L's' : L'c');
                break;
            default:
                // All other conversions keep the collected size: "%Iu" gives "%zu", and "%hd"
                // stays "%hd".
                out += size;
                out.push_back(conversion);
                break;
        }
    }
    return out;
}

}  // namespace

int FormatWide(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    if (buffer == nullptr || count == 0 || format == nullptr) return -1;
    std::wstring translated = TranslateFormat(format);
    va_list copy;
    // The copy lets the caller's va_list stay usable after this returns.
    va_copy(copy, args);
    int length = vswprintf(buffer, count, translated.c_str(), copy);
    va_end(copy);
    // count includes the terminator. On overflow the output is cut and terminated in its last
    // slot: with count 4 and text "hello", the result is -1 and buffer[3] is 0.
    if (length < 0 || static_cast<size_t>(length) >= count) {
        buffer[count - 1] = L'\0';
        return -1;
    }
    return length;
}

// The result has the sign convention of wcscmp, with case folded by the current locale.
int CompareNoCase(const wchar_t* a, const wchar_t* b) { return wcscasecmp(a, b); }

void UpperCase(wchar_t* text) {
    if (text == nullptr) return;
    // Each character is mapped one to one in place, so a character whose upper case would take
    // more than one character gets only what towupper returns.
    for (; *text != L'\0'; ++text) *text = static_cast<wchar_t>(towupper(static_cast<wint_t>(*text)));
}

namespace {

// One converter for the process: iconv descriptors keep state, so calls
// take turns.
class CShiftJisDecoder {
public:
    // CP932 is tried first and SHIFT_JIS is the fallback. If neither name opens, the descriptor
    // stays invalid and every Decode call returns -1.
    CShiftJisDecoder() {
        m_Descriptor = iconv_open("WCHAR_T", "CP932");
        if (m_Descriptor == Invalid()) m_Descriptor = iconv_open("WCHAR_T", "SHIFT_JIS");
    }
    ~CShiftJisDecoder() {
        if (m_Descriptor != Invalid()) iconv_close(m_Descriptor);
    }
    CShiftJisDecoder(const CShiftJisDecoder&) = delete;
    CShiftJisDecoder& operator=(const CShiftJisDecoder&) = delete;

    int Decode(uint8_t lead, uint8_t trail) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Descriptor == Invalid()) return -1;
        // A call with null input resets the conversion state, so nothing left from an earlier pair
        // affects this one.
        iconv(m_Descriptor, nullptr, nullptr, nullptr, nullptr);
        char input[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        wchar_t output[2] = {0, 0};
        char* in = input;
        size_t inLeft = sizeof input;
        char* out = reinterpret_cast<char*>(output);
        size_t outLeft = sizeof output;
        size_t result = iconv(m_Descriptor, &in, &inLeft, &out, &outLeft);
        // The pair is accepted only if both bytes were used and exactly one wchar_t came out. A
        // pair that yields no character or two characters returns -1.
        if (result == static_cast<size_t>(-1) || inLeft != 0 || outLeft != sizeof output - sizeof(wchar_t)) return -1;
        return static_cast<int>(output[0]);
    }

private:
    // iconv_open returns (iconv_t)-1 when it fails.
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

    iconv_t m_Descriptor;
    std::mutex m_Lock;
};

}  // namespace

int DecodeShiftJisPair(uint8_t lead, uint8_t trail) {
    // The converter is built on the first call, under the language's thread-safe static
    // initialisation, and closed at process exit.
    static CShiftJisDecoder s_Decoder;
    return s_Decoder.Decode(lead, trail);
}

}  // namespace os

/*
 * Tests the text helpers. FormatWide is called through a varargs wrapper and checked for the
 * Windows meaning of its conversions and for staying inside a small buffer. CompareNoCase and
 * UpperCase are checked on mixed case. DecodeShiftJisPair is checked under two locales, and
 * WideToUtf8 is checked on each encoded length and on unpaired surrogates.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>

#include "os/text.h"
#include "os/utf8.h"

namespace {

// FormatWide takes a va_list, so this wrapper packs the variadic arguments into one and ends it
// after the call.
int Format(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int result = os::FormatWide(buffer, count, format, args);
    va_end(args);
    return result;
}

// Formats into a 128-character buffer; a negative length becomes "<overflow>", so a failing case
// shows up as a visible string in the EXPECT message.
template <typename... Args>
std::wstring Formatted(const wchar_t* format, Args... args) {
    wchar_t buffer[128];
    int length = Format(buffer, 128, format, args...);
    return length < 0 ? L"<overflow>" : std::wstring(buffer, static_cast<size_t>(length));
}

// In these cases %s, %ls and %c take wide arguments while %S, %hs and %C take narrow ones, and
// %I64d takes a 64-bit value; e.g. "%*d" with 3 and 7 gives width 3, "  7".
TEST(FormatWideTest, ConversionsHaveTheirWindowsMeaning) {
    struct Case {
        const wchar_t* expected;
        std::wstring actual;
    } cases[] = {
        {L"[abc]", Formatted(L"[%s]", L"abc")},
        {L"[abc]", Formatted(L"[%ls]", L"abc")},
        {L"[abc]", Formatted(L"[%S]", "abc")},
        {L"[abc]", Formatted(L"[%hs]", "abc")},
        {L"[x]", Formatted(L"[%c]", L'x')},
        {L"[y]", Formatted(L"[%C]", 'y')},
        {L"[  ab|ab  |a]", Formatted(L"[%4s|%-4s|%.1s]", L"ab", L"ab", L"abc")},
        {L"[-42|  7|100%]", Formatted(L"[%d|%*d|%d%%]", -42, 3, 7, 100)},
        {L"[0000BEEF|4294967295]", Formatted(L"[%08lX|%lu]", 0xBEEFul, 4294967295ul)},
        {L"[12345678901]", Formatted(L"[%I64d]", 12345678901LL)},
        {L"[3.50]", Formatted(L"[%.2f]", 3.5)},
        {L"CPowerMicro::Unlock: 5 of 9 (ok)",
         Formatted(L"%S::%s: %d of %u (%s)", "CPowerMicro", L"Unlock", 5, 9u, L"ok")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// "abcde" needs 6 slots with its terminator: a count of 6 returns 5, and any smaller count returns
// -1.
TEST(FormatWideTest, TooSmallBufferGivesMinusOneAndStaysInside) {
    struct Case {
        size_t count;
        int expected;
    } cases[] = {{6, 5}, {5, -1}, {2, -1}, {1, -1}, {0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        wchar_t buffer[16];
        for (wchar_t& w : buffer) w = L'#';
        EXPECT_EQ(Format(buffer, c.count, L"%s", L"abcde"), c.expected);
        // Slots from count onward keep their '#' fill, so nothing is written past the given size.
        for (size_t i = c.count; i < 16; ++i) {
            EXPECT_EQ(buffer[i], L'#') << i;
        }
        if (c.count > 0) {
            // On success the terminator follows the 5 characters; on overflow it goes in the last
            // slot, e.g. count 2 puts it in buffer[1].
            EXPECT_EQ(buffer[c.expected < 0 ? c.count - 1 : 5], L'\0');
        }
    }
    wchar_t one[1];
    // An empty format in a one-slot buffer fits just the terminator and returns 0.
    EXPECT_EQ(Format(one, 1, L""), 0);
}

TEST(CaseTest, CompareNoCaseAndUpperCase) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int sign;
    } cases[] = {
        {L"abc", L"ABC", 0}, {L"", L"", 0},     {L"abc", L"abd", -1},
        {L"ABD", L"abc", 1}, {L"a", L"AB", -1}, {L"Vq1.XML", L"vq1.xml", 0},
    };
    for (const Case& c : cases) {
        int result = os::CompareNoCase(c.a, c.b);
        // Only the sign is compared, since (r>0)-(r<0) maps any positive to 1 and any negative to
        // -1; "a" against "AB" is negative as a prefix.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << L" " << c.b;
    }
    wchar_t text[] = L"MiXed 123_z/q";
    // Uppercases in place; the digits, '_', '/' and space stay as they are.
    os::UpperCase(text);
    EXPECT_STREQ(text, L"MIXED 123_Z/Q");
}

TEST(ShiftJisTest, PairsDecodeAsCodePage932InAnyLocale) {
    struct Case {
        uint8_t lead, trail;
        int expected;
    } cases[] = {
        {0x82, 0xA0, 0x3042},  // HIRAGANA LETTER A
        {0x93, 0xFA, 0x65E5},  // the sun/day ideograph
        {0x81, 0x40, 0x3000},  // IDEOGRAPHIC SPACE
        {0x81, 0x5F, 0xFF3C},  // FULLWIDTH REVERSE SOLIDUS, as in code page 932
        {0x81, 0x60, 0xFF5E},  // FULLWIDTH TILDE, as in code page 932
        {0x82, 0x20, -1},      // trail byte out of range
        {0x41, 0x42, -1},      // two single-byte characters
        {0xFF, 0xFF, -1},
    };
    std::string saved = setlocale(LC_ALL, nullptr);
    for (const char* locale : {"C", ""}) {
        setlocale(LC_ALL, locale);
        for (const Case& c : cases) {
            EXPECT_EQ(os::DecodeShiftJisPair(c.lead, c.trail), c.expected)
                << std::hex << int(c.lead) << " " << int(c.trail);
        }
    }
    setlocale(LC_ALL, saved.c_str());
}

TEST(WideToUtf8Test, EncodesEveryRangeAndReplacesWhatIsNotText) {
    EXPECT_EQ(os::WideToUtf8(L"A~"), "A~");
    EXPECT_EQ(os::WideToUtf8(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(os::WideToUtf8(L"\u20ac"), "\xE2\x82\xAC");
    // One character in UTF-32, a surrogate pair in UTF-16: the same bytes.
    EXPECT_EQ(os::WideToUtf8(L"\U0001D11E"), "\xF0\x9D\x84\x9E");

    // An unpaired high surrogate becomes the replacement character EF BF BD, and the 'x' after it
    // is still encoded.
    const wchar_t loneHigh[] = {static_cast<wchar_t>(0xD800), L'x'};
    EXPECT_EQ(os::WideToUtf8(loneHigh, 2), "\xEF\xBF\xBDx");
    const wchar_t loneLow[] = {static_cast<wchar_t>(0xDC00)};
    EXPECT_EQ(os::WideToUtf8(loneLow, 1), "\xEF\xBF\xBD");
    // A high surrogate as the last unit has no partner and is replaced as well.
    const wchar_t highAtEnd[] = {L'x', static_cast<wchar_t>(0xDBFF)};
    EXPECT_EQ(os::WideToUtf8(highAtEnd, 2), "x\xEF\xBF\xBD");
}

}  // namespace

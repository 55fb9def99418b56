/*
 * Exercises CWString, a wide-character string that can also hand out a narrow copy of its text.
 * Each gtest case checks the visible text, the length and the emptiness together through
 * ExpectText. The cases cover construction from null, narrow and NUL-containing input, copies,
 * moves and edits that read the string's own buffer, and bounds-checked access and substrings.
 * They also cover trimming, searching, printf-style formatting, and narrow conversion under
 * different C locales. Tests that switch locales hold a CLocaleGuard so the "C" locale is back
 * when they return, however they return.
 */
#include "foundation/wide_string.h"

#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Reads GetBuffer only up to its terminating NUL, so any text after an early zero is invisible
// here; the length check in ExpectText is what catches a stored length that runs past that point.
std::wstring Text(const CWString& s) { return std::wstring(s.GetBuffer()); }

// Length and text must agree, and the buffer must end where the length says.
void ExpectText(const CWString& s, const std::wstring& expected) {
    EXPECT_EQ(Text(s), expected);
    // Comparing GetLength with the expected size catches a length that disagrees with the
    // terminator, such as a buffer reading "ab" while the length says 3.
    EXPECT_EQ(s.GetLength(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(s.IsEmpty(), expected.empty());
}

TEST(WideStringTest, ConstructionAndAssignmentCopyUpToTheFirstNul) {
    CWString empty;
    ExpectText(empty, L"");

    // The cast picks the wide-pointer constructor; a bare nullptr would be ambiguous, because a
    // const char* constructor also exists.
    CWString fromNull(static_cast<const wchar_t*>(nullptr));
    ExpectText(fromNull, L"");
    // A null source must still leave a real, NUL-terminated buffer, so that anything reading
    // GetBuffer can dereference it.
    ASSERT_NE(fromNull.GetBuffer(), nullptr);

    // The array holds a zero after "ab", so construction is expected to stop there and give length
    // 2, not 4.
    const wchar_t withNul[] = {L'a', L'b', 0, L'c', 0};
    ExpectText(CWString(withNul), L"ab");

    CWString s(L"text");
    s.Assign(static_cast<const wchar_t*>(nullptr));
    ExpectText(s, L"");

    // A null narrow pointer gives empty text just as a null wide one does, and narrow input is
    // widened character for character.
    ExpectText(CWString(static_cast<const char*>(nullptr)), L"");
    ExpectText(CWString("narrow"), L"narrow");
}

TEST(WideStringTest, CopiesAreIndependent) {
    CWString original(L"abc");
    // Appending to original after the copy and the assignment must show in neither of them, so
    // each string must own its storage.
    CWString copy(original);
    CWString assigned;
    assigned = original;
    original.Append(L"def");
    ExpectText(copy, L"abc");
    ExpectText(assigned, L"abc");
    ExpectText(original, L"abcdef");
}

TEST(WideStringTest, AssigningOrAppendingItsOwnTextIsSafe) {
    CWString s(L"abcdef");
    // Self-assignment must leave the text intact; a version that released its buffer before
    // copying would read memory it had just freed.
    s = s;
    ExpectText(s, L"abcdef");
    // The source points two characters into the string's own buffer, so "cdef" must be copied
    // before the old storage is released or overwritten.
    s.Assign(s.GetBuffer() + 2);
    ExpectText(s, L"cdef");
    // Appending itself must read the source length, 4, before the buffer grows, giving 8
    // characters.
    s.Append(s);
    ExpectText(s, L"cdefcdef");
    // GetBuffer()+6 points at "ef" inside "cdefcdef"; those two characters must be copied while
    // the old buffer is still alive, giving length 10.
    s.Append(s.GetBuffer() + 6);
    ExpectText(s, L"cdefcdefef");
}

TEST(WideStringTest, MovedFromStringStaysUsable) {
    CWString source(L"abc");
    CWString target(std::move(source));
    ExpectText(target, L"abc");
    // A moved-from string must read as empty, with a valid buffer, and must accept further
    // appends.
    ExpectText(source, L"");  // NOLINT: use after move is the point
    source.Append(L"x");
    ExpectText(source, L"x");

    CWString other;
    // Move assignment must leave its source in the same usable empty state as move construction
    // does.
    other = std::move(target);
    ExpectText(other, L"abc");
    ExpectText(target, L"");  // NOLINT
}

TEST(WideStringTest, EmptyReleasesButLeavesAValidText) {
    CWString s(L"abc");
    // Calling GetNarrow first creates a narrow copy of "abc"; Empty must not leave it behind,
    // since the later GetNarrow is expected to give "".
    s.GetNarrow();
    s.Empty();
    ExpectText(s, L"");
    EXPECT_STREQ(s.GetNarrow(), "");
    EXPECT_EQ(s.GetAt(0), L'\0');
}

TEST(WideStringTest, GetAtGivesZeroOutsideTheText) {
    CWString s(L"abc");
    EXPECT_EQ(s.GetAt(0), L'a');
    EXPECT_EQ(s.GetAt(2), L'c');
    // Indices at the length, past it, negative, and at both int32_t extremes must all return the
    // zero character rather than read outside the text.
    for (int32_t index : {3, 4, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(s.GetAt(index), L'\0') << index;
    }
    // On an empty string even index 0 is out of range, so it yields zero.
    EXPECT_EQ(CWString().GetAt(0), L'\0');
}

TEST(WideStringTest, ConcatenationWithNothingCopies) {
    CWString s(L"abc");
    // Each sum is a new string: a null or empty right-hand side gives a copy of s, and the check
    // after these sums confirms that s itself is unchanged.
    ExpectText(s + static_cast<const wchar_t*>(nullptr), L"abc");
    ExpectText(s + CWString(), L"abc");
    ExpectText(s + L"de", L"abcde");
    ExpectText(s + CWString(L"xy"), L"abcxy");
    ExpectText(CWString() + L"de", L"de");
    ExpectText(s, L"abc");

    s.Append(static_cast<const wchar_t*>(nullptr));
    ExpectText(s, L"abc");
    // Appending a NUL character is expected to do nothing and keep length 3; otherwise the length
    // would count a character that lies past where the text ends.
    s.AppendChar(L'\0');
    ExpectText(s, L"abc");
    s.AppendChar(L'd');
    ExpectText(s, L"abcd");
}

// One row of the Left/Mid table; when left is set, the row calls Left(count) and start is unused.
struct SubstringCase {
    const char* name;
    bool left;
    int32_t start;  // Mid only
    int32_t count;
    const wchar_t* expected;
};

TEST(WideStringTest, LeftAndMidGiveEmptyForOutOfRangeRequests) {
    // The rows share one rule: any request that does not lie wholly inside the text gives empty
    // rather than a clipped result. For example, Left(5) on "abc" gives "" and not "abc", and
    // Mid(1, INT32_MAX) gives "" because 1 + INT32_MAX would overflow int32_t.
    const SubstringCase cases[] = {
        {"left whole", true, 0, 3, L"abc"},
        {"left one", true, 0, 1, L"a"},
        {"left past end", true, 0, 5, L""},
        {"left zero", true, 0, 0, L""},
        {"left negative", true, 0, -1, L""},
        {"left huge", true, 0, INT32_MAX, L""},
        {"left most negative", true, 0, INT32_MIN, L""},
        {"mid last two", false, 1, 2, L"bc"},
        {"mid whole", false, 0, 3, L"abc"},
        {"mid last", false, 2, 1, L"c"},
        {"mid past end", false, 1, 5, L""},
        {"mid at end", false, 3, 0, L""},
        {"mid zero count", false, 0, 0, L""},
        {"mid start at length", false, 3, 1, L""},
        {"mid negative start", false, -1, 2, L""},
        {"mid negative count", false, 1, -1, L""},
        {"mid overflowing end", false, 1, INT32_MAX, L""},
        {"mid huge start", false, INT32_MAX, 1, L""},
        {"mid most negative", false, INT32_MIN, INT32_MAX, L""},
    };
    const CWString s(L"abc");
    for (const SubstringCase& c : cases) {
        // s is const, so Left and Mid must be const members that return new strings; the check
        // after the loop confirms s still reads "abc".
        CWString result = c.left ? s.Left(c.count) : s.Mid(c.start, c.count);
        EXPECT_EQ(Text(result), c.expected) << c.name;
        // The table holds pointers, so wcslen gives the expected length.
        EXPECT_EQ(result.GetLength(), static_cast<int32_t>(std::wcslen(c.expected))) << c.name;
    }
    ExpectText(s, L"abc");
}

TEST(WideStringTest, RightIsTheLastCharacter) {
    // Right takes no count; it returns only the final character, or empty text when the string is
    // empty.
    ExpectText(CWString().Right(), L"");
    ExpectText(CWString(L"abc").Right(), L"c");
    ExpectText(CWString(L"x").Right(), L"x");
}

TEST(WideStringTest, TrimmingRemovesOnlyTheGivenCharacter) {
    struct Case {
        const wchar_t* text;
        wchar_t right;  // 0: TrimLeft
        const wchar_t* expected;
    };
    // TrimLeft drops only leading spaces, so " \t ab" loses one space and stops at the tab.
    // TrimRight(c) drops only a trailing run of c, so "ab\r\n" trimmed of '\r' is unchanged
    // because '\n' is last.
    const Case cases[] = {
        {L"  ab c ", 0, L"ab c "},
        {L"\tab", 0, L"\tab"},
        {L" \t ab", 0, L"\t ab"},
        {L"   ", 0, L""},
        {L"", 0, L""},
        {L" ab  ", L' ', L" ab"},
        {L"ab \n", L' ', L"ab \n"},
        {L"ab\n\n", L'\n', L"ab"},
        {L"ab\r\n", L'\r', L"ab\r\n"},
        {L"ab\r", L'\r', L"ab"},
        {L"xxx", L'x', L""},
        {L"", L' ', L""},
    };
    for (const Case& c : cases) {
        CWString s(c.text);
        // A right value of 0 doubles as the TrimLeft marker; this works because no case trims a
        // NUL.
        if (c.right == 0) {
            s.TrimLeft();
        } else {
            s.TrimRight(c.right);
        }
        ExpectText(s, c.expected);
    }
}

TEST(WideStringTest, FindComparesCodeUnitsInOrder) {
    struct Case {
        const wchar_t* text;
        const wchar_t* wanted;
        int32_t exact;
        int32_t noCase;
    };
    // An empty needle matches at 0, even in empty text, and a needle longer than the text gives
    // -1. The first match wins, so "abcabc" gives 1, and "aab" gives 1 for a match that begins
    // right after a partial one. " /d " is missing from "app.exe /d" because the trailing space is
    // absent.
    const Case cases[] = {
        {L"abc", L"", 0, 0},
        {L"", L"", 0, 0},
        {L"", L"a", -1, -1},
        {L"abcabc", L"bc", 1, 1},
        {L"abc", L"abcd", -1, -1},
        {L"abc", L"c", 2, 2},
        {L"abc", L"BC", -1, 1},
        {L"app.exe /D report.xml", L" /d ", -1, 7},
        {L"app.exe /d", L" /d ", -1, -1},
        {L"aab", L"ab", 1, 1},
    };
    for (const Case& c : cases) {
        CWString s(c.text);
        EXPECT_EQ(s.Find(c.wanted), c.exact) << '"' << CWString(c.text).GetNarrow() << '"';
        EXPECT_EQ(s.FindNoCase(c.wanted), c.noCase) << '"' << CWString(c.text).GetNarrow() << '"';
        ExpectText(s, c.text);  // searching changes nothing
    }
    // A null needle gives -1, unlike an empty one, which gives 0.
    EXPECT_EQ(CWString(L"abc").Find(nullptr), -1);
}

TEST(WideStringTest, FormatUsesWideTextForPercentS) {
    CWString s(L"old");
    // Format replaces the previous text, here "old", rather than appending to it.
    s.Format(L"%d", 240);
    ExpectText(s, L"240");
    // %02X pads to two upper-case hex digits, so 10 becomes "0A".
    s.Format(L"%02X:%04X", 10, 0xBEEF);
    ExpectText(s, L"0A:BEEF");
    s.Format(L"%02d/%02d/%04d", 7, 3, 2026);
    ExpectText(s, L"07/03/2026");
    // Here %s takes wchar_t* arguments, both a literal and a CWString buffer, unlike ISO C
    // swprintf, where %s expects a narrow string.
    s.Format(L"Updated %s firmware to version %s", L"PMC", CWString(L"1.20").GetBuffer());
    ExpectText(s, L"Updated PMC firmware to version 1.20");
    // The argument is the string's own buffer, so it must be read before the old text is replaced.
    s.Format(L"%s", s.GetBuffer());
    ExpectText(s, L"Updated PMC firmware to version 1.20");
}

TEST(WideStringTest, FormatProducesLongResultsWhole) {
    // Around the first scratch buffer's 1023 characters, and far beyond.
    for (size_t length : {1022u, 1023u, 1024u, 1025u, 2047u, 2048u, 5000u}) {
        // length-1 copies of 'x' plus the '!' make the result exactly length characters; for
        // example, 1024 is 1023 x's and '!'.
        std::wstring long_text(length - 1, L'x');
        CWString s;
        s.Format(L"%s!", long_text.c_str());
        ExpectText(s, long_text + L"!");
    }
}

TEST(WideStringTest, GetNarrowIsReplacedByTheNextCall) {
    CWString s(L"version 1.2");
    // The first result is copied out before the second call, so the comparison still holds even
    // after the pointer's text has been replaced.
    std::string first = s.GetNarrow();
    const char* second = s.GetNarrow();
    EXPECT_EQ(first, "version 1.2");
    EXPECT_STREQ(second, first.c_str());
    // After Append the narrow form must follow the new text rather than return what was converted
    // before the change.
    s.Append(L"3");
    EXPECT_STREQ(s.GetNarrow(), "version 1.23");
}

// Restores the "C" locale a test changed.
class CLocaleGuard {
public:
    // Resetting in a destructor restores the locale even when an ASSERT returns early from the
    // test.
    ~CLocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

TEST(WideStringTest, UnconvertibleTextGivesTheConvertiblePrefix) {
    CLocaleGuard guard;
    // The test stops here if the locale cannot be set, since the expected prefix depends on it.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    // No narrow form for the euro sign in the "C" locale.
    CWString s(L"ab\u20ACcd");
    // Conversion stops at the first character the locale cannot represent, giving "ab", while the
    // wide text itself stays whole.
    EXPECT_STREQ(s.GetNarrow(), "ab");
    ExpectText(s, L"ab\u20ACcd");
}

TEST(WideStringTest, NarrowConversionFollowsTheLocale) {
    struct Case {
        const char* locale;
        const char* narrow;
        const wchar_t* wide;
        bool roundTrip;       // Wine's runtime converts code page 932 back wrongly
        const char* invalid;  // converts up to "ab"
    };
    const Case cases[] = {
        {"C.UTF-8", "caf\xC3\xA9", L"caf\u00E9", true,
         "ab\xFF"
         "cd"},
        {".UTF8", "caf\xC3\xA9", L"caf\u00E9", true,
         "ab\xFF"
         "cd"},
        {".932", "\x82\xA0", L"\u3042", false, "ab\x81"},
    };
    CLocaleGuard guard;
    for (const Case& c : cases) {
        // Locales the system lacks are skipped; the first one that can be set is checked and the
        // test then returns, so each run checks only one locale.
        if (std::setlocale(LC_ALL, c.locale) == nullptr) {
            continue;
        }
        SCOPED_TRACE(c.locale);
        CWString converted(c.narrow);
        ExpectText(converted, c.wide);
        if (c.roundTrip) {
            EXPECT_STREQ(converted.GetNarrow(), c.narrow);
        }
        // A narrow byte sequence that is not valid in the locale ends the widening, leaving only
        // "ab".
        ExpectText(CWString(c.invalid), L"ab");
        return;
    }
    // Reached only when none of the listed locales could be set.
    GTEST_SKIP() << "no multibyte locale here";
}

}  // namespace

#include <gtest/gtest.h>

#include "host/text_output.h"

namespace {

TEST(WideToUtf8, EncodesEveryRangeAndReplacesWhatIsNotText) {
    EXPECT_EQ(WideToUtf8(L"A~"), "A~");
    EXPECT_EQ(WideToUtf8(L"\u00e9"), "\xC3\xA9");
    EXPECT_EQ(WideToUtf8(L"\u20ac"), "\xE2\x82\xAC");
    // One character in UTF-32, a surrogate pair in UTF-16: the same bytes.
    EXPECT_EQ(WideToUtf8(L"\U0001D11E"), "\xF0\x9D\x84\x9E");

    const wchar_t loneHigh[] = {static_cast<wchar_t>(0xD800), L'x'};
    EXPECT_EQ(WideToUtf8(loneHigh, 2), "\xEF\xBF\xBDx");
    const wchar_t loneLow[] = {static_cast<wchar_t>(0xDC00)};
    EXPECT_EQ(WideToUtf8(loneLow, 1), "\xEF\xBF\xBD");
    const wchar_t highAtEnd[] = {L'x', static_cast<wchar_t>(0xDBFF)};
    EXPECT_EQ(WideToUtf8(highAtEnd, 2), "x\xEF\xBF\xBD");
}

}  // namespace

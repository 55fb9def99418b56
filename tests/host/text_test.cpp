#include <gtest/gtest.h>

#include "host/json_writer.h"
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

TEST(JsonQuote, EscapesWhatJsonRequires) {
    EXPECT_EQ(JsonQuote(L"plain"), "\"plain\"");
    EXPECT_EQ(JsonQuote(L"a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonQuote(L"\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    EXPECT_EQ(JsonQuote(std::wstring(L"\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    EXPECT_EQ(JsonQuote(L"/ \u00e9"), "\"/ \xC3\xA9\"");
}

TEST(JsonObject, WritesMembersInOrder) {
    CJsonObject json;
    json.AddNumber("n", 4294967295u);
    json.AddString("s", L"x");
    json.AddBool("b", false);
    json.AddNull("z");
    EXPECT_EQ(json.GetText(), "{\"n\":4294967295,\"s\":\"x\",\"b\":false,\"z\":null}");
}

}  // namespace

/*
 * Checks the JSON helpers: JsonQuote turns a wide string into a quoted JSON string, and
 * CJsonObject writes members in the order they were added.
 */
#include <gtest/gtest.h>

#include "host/json_writer.h"

namespace {

TEST(JsonQuote, EscapesWhatJsonRequires) {
    EXPECT_EQ(JsonQuote(L"plain"), "\"plain\"");
    EXPECT_EQ(JsonQuote(L"a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonQuote(L"\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    EXPECT_EQ(JsonQuote(std::wstring(L"\x01\x1f", 2)), "\"\\u0001\\u001f\"");
    EXPECT_EQ(JsonQuote(L"/ \u00e9"), "\"/ \xC3\xA9\"");
}

TEST(JsonObject, WritesMembersInOrder) {
    CJsonObject json;
    // The largest uint32_t must come out in full, without sign or exponent.
    json.AddNumber("n", 4294967295u);
    json.AddString("s", L"x");
    json.AddBool("b", false);
    json.AddNull("z");
    EXPECT_EQ(json.GetText(), "{\"n\":4294967295,\"s\":\"x\",\"b\":false,\"z\":null}");
}

}  // namespace

#include "package/xml_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ConvertCase {
    const char* name;
    std::vector<XML_Char> units;
    std::wstring utf32;  // where wchar_t holds whole characters
};

// Expat hands over UTF-16; where wchar_t is wider, pairs are joined and
// broken halves replaced, and nothing past the piece is read.
TEST(XmlTextTest, ConvertsUtf16Pieces) {
    const ConvertCase cases[] = {
        {"plain", {0x61, 0xE9, 0x3042}, {0x61, 0xE9, 0x3042}},
        {"pair", {0xD83D, 0xDE00, 0x78}, {static_cast<wchar_t>(0x1F600), 0x78}},
        {"high at the end", {0x61, 0xD83D}, {0x61, 0xFFFD}},
        {"low alone", {0xDE00, 0x61}, {0xFFFD, 0x61}},
        {"high then not low", {0xD83D, 0x61}, {0xFFFD, 0x61}},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00}, {0xFFFD, static_cast<wchar_t>(0x1F600)}},
        {"empty", {}, {}},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The piece is followed by a low surrogate that must not be read.
        std::vector<XML_Char> buffer = c.units;
        buffer.push_back(static_cast<XML_Char>(0xDE00));
        std::vector<wchar_t> out(c.units.size() + 1, L'#');
        size_t written = ConvertXmlChars(buffer.data(), c.units.size(), out.data());
        std::wstring result(out.data(), written);
        if (sizeof(XML_Char) == sizeof(wchar_t)) {
            EXPECT_EQ(result, std::wstring(c.units.begin(), c.units.end()));
        } else {
            EXPECT_EQ(result, c.utf32);
        }
        EXPECT_EQ(out[c.units.size()], L'#');
    }
}

TEST(XmlTextTest, AttributeListsEndWithNull) {
    const XML_Char name[] = {'k', 0};
    const XML_Char value[] = {'v', 'w', 0};
    const XML_Char name2[] = {'j', 0};
    const XML_Char empty[] = {0};
    const XML_Char* attributes[] = {name, value, name2, empty, nullptr};
    CXmlAttributeBuffer pairs;
    ASSERT_TRUE(pairs.Convert(attributes));
    const wchar_t* const* wide = pairs.Get();
    EXPECT_STREQ(wide[0], L"k");
    EXPECT_STREQ(wide[1], L"vw");
    EXPECT_STREQ(wide[2], L"j");
    EXPECT_STREQ(wide[3], L"");
    EXPECT_EQ(wide[4], nullptr);
}

}  // namespace

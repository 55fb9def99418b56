/*
 * Tests CMrxXMLReader, which parses a file into a tree of CXMLNode objects below a root named
 * #DOCROOT. The tests cover its rules for text, its encodings, its result codes and its element
 * searches. The Dump helpers turn a tree into a compact string so that a whole structure can be
 * compared at once. The fixture writes bytes to one scratch file and parses it with a single
 * reader that is reused, which also shows that each parse replaces the previous tree. Child lists
 * run newest first, so siblings appear in reverse document order in every expected string.
 */
#include "package/xml_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// Compact picture of a subtree, children in list order:
// name[attr=value ...]=value(child,child).
std::wstring Dump(const CXMLNode* node) {
    // Builds the string recursively. For example, <a k="1"><b/></a> becomes "a[k=1](b)". The
    // recursion is as deep as the tree, which is why the deep-document test walks the tree without
    // it.
    std::wstring text = node->GetName();
    if (const wchar_t* const* attributes = node->GetAttributes()) {
        text += L"[";
        // GetAttributes returns names and values alternately and ends with a null name, so the
        // loop steps by two and stops at that null.
        for (size_t i = 0; attributes[i]; i += 2) {
            text += (i ? L" " : L"") + std::wstring(attributes[i]) + L"=" + attributes[i + 1];
        }
        text += L"]";
    }
    if (node->GetValue()) {
        text += L"=" + std::wstring(node->GetValue());
    }
    if (node->GetFirstChild()) {
        text += L"(";
        for (const CXMLNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            text += Dump(child) + (child->GetNextSibling() ? L"," : L"");
        }
        text += L")";
    }
    return text;
}

// The document's top-level nodes.
std::wstring DumpDocument(const CMrxXMLReader& reader) {
    std::wstring text;
    // The #DOCROOT root itself is left out. Its children are the top-level nodes, and the XML
    // declaration and comments do not appear among them.
    for (const CXMLNode* node = reader.GetRoot()->GetFirstChild(); node; node = node->GetNextSibling()) {
        text += Dump(node) + (node->GetNextSibling() ? L"," : L"");
    }
    return text;
}

class XmlReaderTest : public ::testing::Test {
protected:
    // Rewrites doc.xml on every call, so each parse reads only the bytes passed in, and returns
    // the ParseFile code.
    int Parse(const std::string& bytes) {
        m_Dir.Write("doc.xml", bytes);
        return m_Reader.ParseFile(m_Dir.WindowsPath("doc.xml").c_str());
    }

    CScratchDir m_Dir;
    CMrxXMLReader m_Reader;
};

struct TextCase {
    const char* xml;
    const wchar_t* tree;
};

// The #TEXT and #CDATA names mark text and CDATA nodes. Entity references are resolved before the
// pieces are joined. Children are listed newest first: in the case with two n elements, "2"
// appears before "1".
TEST_F(XmlReaderTest, CollectsTextByItsRules) {
    const TextCase cases[] = {
        {"<a>x&amp;y</a>", L"a(#TEXT=x&y)"},
        {"<a>&amp;x</a>", L"a(#TEXT=&x)"},
        {"<a>x&lt;</a>", L"a(#TEXT=x<)"},
        // Line breaks are dropped; an indented continuation line with them.
        {"<a>first\n    second</a>", L"a(#TEXT=first)"},
        {"<a>first\nsecond</a>", L"a(#TEXT=firstsecond)"},
        {"<a>one\r\ntwo\r\nthree</a>", L"a(#TEXT=onetwothree)"},
        // Text that begins with white space is not collected at all.
        {"<a>\nfoo</a>", L"a"},
        {"<a>  foo</a>", L"a"},
        {"<a>\tfoo</a>", L"a"},
        // A character reference to a space arrives as a piece of its own.
        {"<a>x&#32;y</a>", L"a(#TEXT=xy)"},
        // Text after a child element goes on the child's text.
        {"<a><b>x</b>y</a>", L"a(b(#TEXT=xy))"},
        {"<a>x<b/>y</a>", L"a(#TEXT=y,b,#TEXT=x)"},
        {"<a><!-- note -->x</a>", L"a(#TEXT=x)"},
        // CDATA keeps everything, line breaks included; text after it in the
        // same element is dropped.
        {"<a><![CDATA[ <x> & ]]></a>", L"a(#CDATA= <x> & )"},
        {"<a><![CDATA[l1\nl2]]></a>", L"a(#CDATA=l1\nl2)"},
        {"<a><![CDATA[c]]>tail</a>", L"a(#CDATA=c)"},
        {"<a>x<![CDATA[c]]>y</a>", L"a(#CDATA=c,#TEXT=x)"},
        {"<a><![CDATA[]]></a>", L"a(#CDATA)"},
        // Children, attributes and document order.
        {"<r><n>1</n><n>2</n></r>", L"r(n(#TEXT=2),n(#TEXT=1))"},
        {"<a k=\"1\" j=\"&lt;2\"/>", L"a[k=1 j=<2]"},
        {"<?xml version=\"1.0\"?>\n<!-- lead -->\n<a/>\n", L"a"},
    };
    // All cases use the one fixture reader, so each parse must leave nothing from the one before.
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.xml);
        ASSERT_EQ(Parse(c.xml), XMLREADER_OK);
        EXPECT_TRUE(m_Reader.IsValid());
        EXPECT_EQ(DumpDocument(m_Reader), c.tree);
    }
}

// Each "&amp;" splits the text into separate pieces, so this checks that 100000 pieces join into
// one text node of 100000 characters, with "x&" repeated 50000 times.
TEST_F(XmlReaderTest, ManyPiecesJoinIntoOneText) {
    std::string xml = "<a>";
    for (int i = 0; i < 50000; ++i) {
        xml += "x&amp;";
    }
    xml += "</a>";
    ASSERT_EQ(Parse(xml), XMLREADER_OK);
    // Goes from #DOCROOT to a, and then to a's only child, the text node.
    const CXMLNode* text = m_Reader.GetRoot()->GetFirstChild()->GetFirstChild();
    ASSERT_NE(text, nullptr);
    std::wstring expected;
    for (int i = 0; i < 50000; ++i) {
        expected += L"x&";
    }
    EXPECT_EQ(std::wstring(text->GetValue()), expected);
}

TEST_F(XmlReaderTest, CharactersBeyondTheBasicPlane) {
    // U+1F600 in UTF-8, in text and in an attribute value.
    ASSERT_EQ(Parse("<a v=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80x</a>"), XMLREADER_OK);
    // A wide literal holds this character as one unit where wchar_t is 32 bits wide and as a
    // surrogate pair where it is 16 bits, so the comparison holds either way.
    EXPECT_EQ(DumpDocument(m_Reader), L"a[v=\U0001F600](#TEXT=\U0001F600x)");
}

struct CodeCase {
    const char* name;
    std::string bytes;
    int code;
    // When null, only the code and validity are checked, because a failed parse may leave a
    // partial tree.
    const wchar_t* tree;  // when parsed
};

// Declared ISO-8859-1 and US-ASCII are accepted, as are UTF-8 and UTF-16LE with a byte-order mark,
// but a windows-1252 declaration fails. The binary and UTF-16 inputs contain NUL bytes, so their
// lengths are given explicitly. The 18 bytes are 2 for the mark plus 2 for each of the 8
// characters in "<a>?</a>".
TEST_F(XmlReaderTest, ParseFileCodes) {
    const CodeCase cases[] = {
        {"empty", "", XMLREADER_NOT_WELL_FORMED, nullptr},
        {"truncated", "<a><b>text", XMLREADER_NOT_WELL_FORMED, nullptr},
        {"mismatched", "<a></b>", XMLREADER_NOT_WELL_FORMED, nullptr},
        {"two roots", "<a/><b/>", XMLREADER_NOT_WELL_FORMED, nullptr},
        {"binary", std::string("\x00\x01\xFF\xFE\x80<\x00", 7), XMLREADER_NOT_WELL_FORMED, nullptr},
        {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>x</a>", XMLREADER_NOT_WELL_FORMED,
         nullptr},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9t\xE9</a>", XMLREADER_OK,
         L"a(#TEXT=\u00E9t\u00E9)"},
        {"US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>x</a>", XMLREADER_OK, L"a(#TEXT=x)"},
        {"UTF-8 with BOM", "\xEF\xBB\xBF<a>\xC3\xA9</a>", XMLREADER_OK, L"a(#TEXT=\u00E9)"},
        {"UTF-16LE with BOM", std::string("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18), XMLREADER_OK, L"a(#TEXT=\u00E9)"},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Parse(c.bytes), c.code);
        // IsValid must be true exactly when the code is XMLREADER_OK.
        EXPECT_EQ(m_Reader.IsValid(), c.code == XMLREADER_OK);
        if (c.tree) {
            EXPECT_EQ(DumpDocument(m_Reader), c.tree);
        }
    }
}

TEST_F(XmlReaderTest, MissingFileCannotBeOpened) {
    EXPECT_EQ(m_Reader.ParseFile(m_Dir.WindowsPath("absent.xml").c_str()), XMLREADER_CANT_OPEN);
    EXPECT_FALSE(m_Reader.IsValid());
}

// The tree built before the error stays reachable from GetRoot, but FindElement refuses to search
// an invalid document.
TEST_F(XmlReaderTest, FailedParseLeavesAnInvalidPartialTree) {
    ASSERT_EQ(Parse("<r><x/>"), XMLREADER_NOT_WELL_FORMED);
    EXPECT_FALSE(m_Reader.IsValid());
    EXPECT_EQ(m_Reader.FindElement(nullptr, L"r", nullptr, nullptr), nullptr);
    // What the parse got to is still there for a plain walk.
    EXPECT_EQ(DumpDocument(m_Reader), L"r(x)");
}

// Even a file that cannot be opened clears the last tree, leaving an empty #DOCROOT.
TEST_F(XmlReaderTest, EachParseStartsAfresh) {
    ASSERT_EQ(Parse("<first/>"), XMLREADER_OK);
    ASSERT_EQ(Parse("<second/>"), XMLREADER_OK);
    EXPECT_EQ(DumpDocument(m_Reader), L"second");
    EXPECT_EQ(m_Reader.ParseFile(m_Dir.WindowsPath("absent.xml").c_str()), XMLREADER_CANT_OPEN);
    EXPECT_FALSE(m_Reader.IsValid());
    EXPECT_EQ(m_Reader.GetRoot()->GetFirstChild(), nullptr);
    EXPECT_STREQ(m_Reader.GetRoot()->GetName(), L"#DOCROOT");
}

struct FindCase {
    const wchar_t* name;
    const wchar_t* attributeName;
    const wchar_t* attributeValue;
    const wchar_t* id;  // of the element found, or null
};

// Element names and attribute names are matched exactly, and attribute values without regard to
// case. The attribute filter applies only when both its name and its value are given. Only the
// direct children of the parent are searched, and of several matches the last in the document is
// returned.
TEST_F(XmlReaderTest, FindElement) {
    ASSERT_EQ(Parse("<r>"
                    "<item lang=\"en\" id=\"1\"/>"
                    "<item lang=\"EN\" id=\"2\"/>"
                    "<item lang=\"fr\" id=\"3\"/>"
                    "<other id=\"4\"/>"
                    "</r>"),
              XMLREADER_OK);
    CXMLNode* r = m_Reader.FindElement(nullptr, L"r", nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    const FindCase cases[] = {
        {L"item", nullptr, nullptr, L"3"},  // the last in the document
        {L"item", L"lang", L"en", L"2"},      {L"item", L"lang", L"FR", L"3"},
        {L"item", L"lang", L"de", nullptr},   {L"item", L"LANG", L"en", nullptr},  // attribute names are exact
        {L"Item", nullptr, nullptr, nullptr},                                      // element names are exact
        {L"item", L"lang", nullptr, L"3"},                                         // half a filter is no filter
        {L"item", nullptr, L"en", L"3"},      {L"item", L"id", L"1", L"1"},
        {L"other", L"lang", L"en", nullptr},  // no such attribute
    };
    for (const FindCase& c : cases) {
        // Cases are traced by their index, found from the pointer difference within the array.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        CXMLNode* found = m_Reader.FindElement(r, c.name, c.attributeName, c.attributeValue);
        if (c.id == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_STREQ(found->GetAttribute(L"id"), c.id);
        }
    }
    // Without a parent only the top level is searched.
    EXPECT_EQ(m_Reader.FindElement(nullptr, L"item", nullptr, nullptr), nullptr);
}

// FindChild returns the first child in list order, which is the last in the document: the n with
// id 2. GetAttribute matches names exactly and never matches a value.
TEST_F(XmlReaderTest, FindChildAndGetAttribute) {
    ASSERT_EQ(Parse("<r><n id=\"1\" Name=\"a\"/><n id=\"2\"/><m/></r>"), XMLREADER_OK);
    CXMLNode* r = m_Reader.GetRoot()->FindChild(L"r");
    ASSERT_NE(r, nullptr);
    CXMLNode* n = r->FindChild(L"n");
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->GetAttribute(L"id"), L"2");
    EXPECT_EQ(n->GetAttribute(L"Name"), nullptr);
    EXPECT_EQ(r->FindChild(L"N"), nullptr);

    // Because the list runs newest first, the sibling after the later n is the earlier one, the n
    // that carries the Name attribute.
    CXMLNode* first = n->GetNextSibling();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetAttribute(L"Name"), L"a");
    EXPECT_EQ(first->GetAttribute(L"name"), nullptr);
    EXPECT_EQ(first->GetAttribute(L"a"), nullptr);  // values are not names

    CXMLNode* m = r->FindChild(L"m");
    ASSERT_NE(m, nullptr);
    // An element with no attributes has a null attribute array, not an empty one.
    EXPECT_EQ(m->GetAttributes(), nullptr);
    EXPECT_EQ(m->GetAttribute(L"id"), nullptr);
    EXPECT_EQ(m->GetParent(), r);
}

// Shift_JIS bytes: hiragana "konnichiha", kanji "kanji", a character whose
// second byte is a backslash, and half-width katakana "kana".
const char SHIFT_JIS_TEXT[] =
    "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"
    "\x8A\xBF\x8E\x9A"
    "\x95\x5C"
    "\xB6\xC5";
// The characters expected from SHIFT_JIS_TEXT, in the same order.
const wchar_t SHIFT_JIS_WIDE[] =
    L"\u3053\u3093\u306B\u3061\u306F"
    L"\u6F22\u5B57"
    L"\u8868"
    L"\uFF76\uFF85";

// The encoding name is accepted in any letter case, and both the attribute value and the text are
// converted.
TEST_F(XmlReaderTest, ShiftJisDocuments) {
    for (const char* name : {"Shift_JIS", "shift_jis", "SHIFT_JIS"}) {
        SCOPED_TRACE(name);
        std::string xml = std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?>" + "<a t=\"\x82\xA0\">" +
                          SHIFT_JIS_TEXT + "</a>";
        ASSERT_EQ(Parse(xml), XMLREADER_OK);
        EXPECT_EQ(DumpDocument(m_Reader), std::wstring(L"a[t=\u3042](#TEXT=") + SHIFT_JIS_WIDE + L")");
    }
}

// Each body breaks the Shift_JIS byte rules, and the last parse shows that a hyphen in place of
// the underscore makes the encoding name unknown.
TEST_F(XmlReaderTest, BadShiftJisFails) {
    const char* const bodies[] = {
        "<a>\x82</a>",      // a lead byte followed by '<'
        "<a>\x81\x20</a>",  // not a valid second byte
        "<a>\xFF</a>",      // never valid
        "<a>\x01</a>",      // a control character
        "<a>x\x82",         // ends inside a pair
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(testing::PrintToString(body));
        std::string xml = std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") + body;
        EXPECT_EQ(Parse(xml), XMLREADER_NOT_WELL_FORMED);
    }
    EXPECT_EQ(Parse("<?xml version=\"1.0\" encoding=\"Shift-JIS\"?><a/>"), XMLREADER_NOT_WELL_FORMED);
}

TEST_F(XmlReaderTest, DeepAndWideDocumentsComeAndGo) {
    // Far deeper and longer than a recursive teardown could survive.
    const int count = 200000;
    std::string deep;
    for (int i = 0; i < count; ++i) {
        deep += "<d>";
    }
    deep += "x";
    for (int i = 0; i < count; ++i) {
        deep += "</d>";
    }
    ASSERT_EQ(Parse(deep), XMLREADER_OK);
    int depth = 0;
    const CXMLNode* node = m_Reader.GetRoot();
    // An iterative walk, since Dump would recurse 200000 levels deep. Each step descends into the
    // single d child.
    while ((node = node->FindChild(L"d")) != nullptr) {
        ++depth;
        // Only the innermost d has a text child, and it must hold the x.
        if (node->GetFirstChild() && node->GetFirstChild()->GetType() == XMLNODE_TEXT) {
            EXPECT_STREQ(node->GetFirstChild()->GetValue(), L"x");
        }
    }
    EXPECT_EQ(depth, count);

    std::string wide = "<w>";
    for (int i = 0; i < count; ++i) {
        wide += "<s>t</s>";
    }
    wide += "</w>";
    ASSERT_EQ(Parse(wide), XMLREADER_OK);  // drops the deep tree
    int siblings = 0;
    // From #DOCROOT to w and then to its first s. Following GetNextSibling counts every sibling.
    for (const CXMLNode* s = m_Reader.GetRoot()->GetFirstChild()->GetFirstChild(); s; s = s->GetNextSibling()) {
        ++siblings;
    }
    EXPECT_EQ(siblings, count);

    // A deep tree that failed half way goes as well.
    EXPECT_EQ(Parse(deep.substr(0, deep.size() / 2)), XMLREADER_NOT_WELL_FORMED);
}

}  // namespace

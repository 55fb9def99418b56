/*
 * Tests how CComponentXML finds a package file in a directory, checks that it parses with
 * mrx_package at the top, and answers lookups for the translated name, the version and the
 * firmware key. Each test writes files into a CScratchDir and passes that directory, in Windows
 * form, to InitializeFrom. Initialize does the same for the program's own directory. A CTestLog
 * made just before a call captures what that call logs, and the exact log text is compared along
 * with the returned values. A package that failed to load, or was never loaded, returns empty
 * strings and null, and logs nothing.
 */
#include "package/component_xml.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"
#include "os/file.h"
#include "support/test_log.h"
#include "package/xml_reader.h"
#include "platform/system_paths.h"

namespace {

// A complete package. The French translation comes before the English one and holds a UTF-8
// multi-byte sequence, so the name lookup has to select by lang. The firmware key sits two levels
// down, under sw_keys and then sw_keys_and.
const char PACKAGE[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mrx_package>\n"
    "  <name>\n"
    "    <name_xlate lang=\"fr\">Contr\xC3\xB4leur</name_xlate>\n"
    "    <name_xlate lang=\"en\">Power Management Controller</name_xlate>\n"
    "  </name>\n"
    "  <version value=\"1.23\"/>\n"
    "  <sw_keys>\n"
    "    <sw_keys_and>\n"
    "      <sw_key name=\"PMC-ALDER\"/>\n"
    "    </sw_keys_and>\n"
    "  </sw_keys>\n"
    "</mrx_package>\n";

// Each wchar_t is cut down to a char, so this is only exact for ASCII. The log comparisons below
// depend on the scratch paths being ASCII.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());  // ASCII paths in these tests
}

// A scratch directory in the Windows form the product takes.
std::wstring DirectoryOf(const CScratchDir& dir) {
    // WindowsPath gives the path of a file inside the directory. Dropping the last two characters
    // removes the separator and the "x", so a path such as "C:\t\d\x" becomes "C:\t\d".
    std::wstring file = dir.WindowsPath("x");
    return file.substr(0, file.size() - 2);
}

// Loads a package whose mrx_package element holds the given elements.
bool LoadPackage(const CScratchDir& dir, CComponentXML* xml, const std::string& elements) {
    // The file is named vq.xml so that it is the one chosen. The caller's elements are wrapped in
    // mrx_package, so a test only has to supply the body.
    dir.Write("vq.xml", "<?xml version=\"1.0\"?>\n<mrx_package>" + elements + "</mrx_package>");
    return xml->InitializeFrom(DirectoryOf(dir).c_str());
}

// The Using line names the directory and file joined by a backslash. This test pins that format,
// which the "\" shorthand in FileCase depends on.
TEST(ComponentXmlTest, ReadsAWholePackage) {
    CScratchDir dir;
    dir.Write("vq0001.xml", PACKAGE);
    CComponentXML xml;
    CTestLog log;
    ASSERT_TRUE(xml.InitializeFrom(DirectoryOf(dir).c_str()));
    EXPECT_EQ(log.Text(), "CComponentXML::Initialize: Using " + Narrow(DirectoryOf(dir)) + "\\vq0001.xml\n");
    EXPECT_STREQ(xml.GetTranslatedValue(L"name"), L"Power Management Controller");
    EXPECT_STREQ(xml.GetVersion(), L"1.23");
    CXMLNode* key = xml.GetFirmwareKey();
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->GetAttribute(L"name"), L"PMC-ALDER");
}

struct FileCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    bool initialized;
    const char* log;  // a leading "\" stands for the "Using" line up to the file name
};

// Together the cases give the rules for choosing a file. Only .xml files count. A file whose name
// starts with vq wins over other .xml files, even one that comes earlier by name and is malformed.
// If there is no vq file, any .xml file is used. A parse failure or a missing top-level
// mrx_package is logged after the Using line. An mrx_package nested inside another element does
// not count.
TEST(ComponentXmlTest, ChoosesAndChecksThePackageFile) {
    const FileCase cases[] = {
        {"no files", {}, false, "CComponentXML::Initialize: Can't find component XML file\n"},
        {"no xml",
         {{"firmware.ini", "[x]\n"}, {"vq.txt", PACKAGE}},
         false,
         "CComponentXML::Initialize: Can't find component XML file\n"},
        {"any xml when no vq", {{"other.xml", PACKAGE}}, true, "\\other.xml\n"},
        {"vq before others", {{"a.xml", "not xml"}, {"vqpmc.xml", PACKAGE}, {"z.xml", "<x/>"}}, true, "\\vqpmc.xml\n"},
        {"malformed",
         {{"vq.xml", "<mrx_package>"}},
         false,
         "\\vq.xml\nCComponentXML::Initialize: CMrxXMLReader::ParseFile failed\n"},
        {"empty", {{"vq.xml", ""}}, false, "\\vq.xml\nCComponentXML::Initialize: CMrxXMLReader::ParseFile failed\n"},
        {"no mrx_package",
         {{"vq.xml", "<package><mrx_package/></package>"}},
         false,
         "\\vq.xml\nCComponentXML::Initialize: Can't find mrx_package\n"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        for (const auto& file : c.files) {
            dir.Write(file.first, file.second);
        }
        CTestLog log;
        CComponentXML xml;
        EXPECT_EQ(xml.InitializeFrom(DirectoryOf(dir).c_str()), c.initialized);
        std::string expected = c.log;
        // The "\" shorthand is expanded here. For example, "\\vq.xml\n" becomes
        // "CComponentXML::Initialize: Using <dir>\vq.xml\n".
        if (expected[0] == '\\') {
            expected = "CComponentXML::Initialize: Using " + Narrow(DirectoryOf(dir)) + expected;
        }
        EXPECT_EQ(log.Text(), expected);
        if (!c.initialized) {
            // A package that failed answers nothing, and logs nothing more.
            CTestLog quiet;
            EXPECT_STREQ(xml.GetTranslatedValue(L"name"), L"");
            EXPECT_STREQ(xml.GetVersion(), L"");
            EXPECT_EQ(xml.GetFirmwareKey(), nullptr);
            EXPECT_EQ(quiet.Text(), "");
        }
    }
}

// With no argument, Initialize looks in the module directory. The test writes a vq-prefixed file
// there, and a random number in the name keeps it apart from other files in that directory.
TEST(ComponentXmlTest, InitializeLooksBesideTheHostProgram) {
    // The test program stands in for the host program.
    std::random_device random;
    CWString path = GetModuleDirectory() + L"\\vq-package-test-" + CWString(std::to_string(random()).c_str()) + L".xml";
    {
        os::CFile file;
        ASSERT_TRUE(file.Open(path.GetBuffer(), os::FileMode::WriteText));
        ASSERT_TRUE(file.WriteText(PACKAGE));
        ASSERT_TRUE(file.Close());
    }
    CComponentXML xml;
    CTestLog log;
    bool initialized = xml.Initialize();
    // The file is deleted before any assertion, because a failed ASSERT returns at once and would
    // leave it behind in the program's directory.
    os::DeleteFile(path.GetBuffer());
    // On failure the captured log is printed, showing which file was chosen or why the load
    // failed.
    ASSERT_TRUE(initialized) << log.Text();
    EXPECT_EQ(log.Text(), std::string("CComponentXML::Initialize: Using ") + path.GetNarrow() + "\n");
    EXPECT_STREQ(xml.GetVersion(), L"1.23");
}

// A null value means the expected attribute is absent. An empty log means the lookup is expected
// to succeed without logging.
struct LookupCase {
    const char* name;
    const char* elements;  // inside mrx_package
    const wchar_t* value;
    const char* log;
};

// Shows the lookup rules. The lang value is compared without regard to case, but the attribute
// name lang must match exactly. When several name elements or several translations match, the last
// in the document wins. CDATA content is returned as it is. Text that begins with white space is
// not collected by the reader, so it comes back as an empty value.
TEST(ComponentXmlTest, TranslatedName) {
    const LookupCase cases[] = {
        {"english", "<name><name_xlate lang=\"en\">Alpha</name_xlate></name>", L"Alpha", ""},
        {"upper-case lang", "<name><name_xlate lang=\"EN\">Alpha</name_xlate></name>", L"Alpha", ""},
        {"french only", "<name><name_xlate lang=\"fr\">Alpha</name_xlate></name>", L"",
         "CComponentXML::GetTranslatedValue: Can't find name_xlate\n"},
        {"lang is not Lang", "<name><name_xlate Lang=\"en\">Alpha</name_xlate></name>", L"",
         "CComponentXML::GetTranslatedValue: Can't find name_xlate\n"},
        {"no translation", "<name>Alpha</name>", L"", "CComponentXML::GetTranslatedValue: Can't find name_xlate\n"},
        {"no name", "<version value=\"1.0\"/>", L"", "CComponentXML::GetTranslatedValue: Can't find name\n"},
        {"last of two names",
         "<name><name_xlate lang=\"en\">First</name_xlate></name>"
         "<name><name_xlate lang=\"en\">Second</name_xlate></name>",
         L"Second", ""},
        {"last of two translations",
         "<name><name_xlate lang=\"en\">First</name_xlate><name_xlate lang=\"en\">Second</name_xlate></name>",
         L"Second", ""},
        {"cdata", "<name><name_xlate lang=\"en\"><![CDATA[A & B]]></name_xlate></name>", L"A & B", ""},
        {"empty cdata", "<name><name_xlate lang=\"en\"><![CDATA[]]></name_xlate></name>", L"", ""},
        {"empty", "<name><name_xlate lang=\"en\"></name_xlate></name>", L"", ""},
        {"indented text", "<name><name_xlate lang=\"en\">\n  Alpha\n</name_xlate></name>", L"", ""},
        // Only the last child in the document is looked at.
        {"text before a child", "<name><name_xlate lang=\"en\">Alpha<b/></name_xlate></name>", L"", ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CComponentXML xml;
        ASSERT_TRUE(LoadPackage(dir, &xml, c.elements));
        // The log is started after loading, so that only output from the lookup is compared.
        CTestLog log;
        EXPECT_STREQ(xml.GetTranslatedValue(L"name"), c.value);
        EXPECT_EQ(log.Text(), c.log);
    }
}

// Only the value attribute is read, with its exact name. Element text and an attribute named Value
// are ignored. Only a version directly under mrx_package is found, and of several the last wins.
TEST(ComponentXmlTest, Version) {
    const LookupCase cases[] = {
        {"value", "<version value=\"2.07\"/>", L"2.07", ""},
        {"no value", "<version Value=\"2.07\">2.07</version>", L"", ""},
        {"last of two", "<version value=\"1.00\"/><version value=\"1.01\"/>", L"1.01", ""},
        {"no version", "<name/>", L"", "CComponentXML::GetVersion: Can't find version\n"},
        {"nested deeper", "<info><version value=\"1.0\"/></info>", L"",
         "CComponentXML::GetVersion: Can't find version\n"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CComponentXML xml;
        ASSERT_TRUE(LoadPackage(dir, &xml, c.elements));
        CTestLog log;
        EXPECT_STREQ(xml.GetVersion(), c.value);
        EXPECT_EQ(log.Text(), c.log);
    }
}

// The key is reached through sw_keys, then sw_keys_and, then sw_key, and each missing step logs
// its own message. A sw_key with no name is still returned, and its name attribute comes back
// null.
TEST(ComponentXmlTest, FirmwareKey) {
    const LookupCase cases[] = {
        {"key", "<sw_keys><sw_keys_and><sw_key name=\"PMC\"/></sw_keys_and></sw_keys>", L"PMC", ""},
        {"key without a name", "<sw_keys><sw_keys_and><sw_key/></sw_keys_and></sw_keys>", nullptr, ""},
        {"last key", "<sw_keys><sw_keys_and><sw_key name=\"A\"/><sw_key name=\"B\"/></sw_keys_and></sw_keys>", L"B",
         ""},
        {"no sw_keys", "<version value=\"1.0\"/>", nullptr, "CComponentXML::GetFirmwareKey: Can't find sw_keys\n"},
        {"key directly under sw_keys", "<sw_keys><sw_key name=\"PMC\"/></sw_keys>", nullptr,
         "CComponentXML::GetFirmwareKey: Can't find sw_keys_and\n"},
        {"no key", "<sw_keys><sw_keys_and/></sw_keys>", nullptr, "CComponentXML::GetFirmwareKey: Can't find sw_key\n"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScratchDir dir;
        CComponentXML xml;
        ASSERT_TRUE(LoadPackage(dir, &xml, c.elements));
        CTestLog log;
        CXMLNode* key = xml.GetFirmwareKey();
        // Every case with an empty log expects a key, so success is derived from the log rather
        // than stored separately.
        bool found = std::string(c.log).empty();
        ASSERT_EQ(key != nullptr, found);
        if (found) {
            EXPECT_STREQ(key->GetName(), L"sw_key");
            EXPECT_STREQ(key->GetAttribute(L"name"), c.value);
        }
        EXPECT_EQ(log.Text(), c.log);
    }
}

// Without any call to Initialize, the lookups give the same empty answers as after a failed load,
// and log nothing.
TEST(ComponentXmlTest, UninitializedPackageIsSilent) {
    CComponentXML xml;
    CTestLog log;
    EXPECT_STREQ(xml.GetTranslatedValue(L"name"), L"");
    EXPECT_STREQ(xml.GetVersion(), L"");
    EXPECT_EQ(xml.GetFirmwareKey(), nullptr);
    EXPECT_EQ(log.Text(), "");
}

}  // namespace

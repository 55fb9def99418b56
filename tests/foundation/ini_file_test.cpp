/*
 * Tests CIniFile, which reads a file into named sections of lines with leading whitespace removed,
 * and CIniSection, which GetSection returns as a copy. Lines before the first header, blank lines,
 * and lines starting with ';' after spaces are dropped. GetValue finds a section by name ignoring
 * case, then the first line whose key matches ignoring case, and returns its trimmed value, or
 * empty when there is none. The file is read in chunks of up to 1023 bytes, so a longer line
 * splits, and a NUL ends a line. A bare file name is looked up beside the host program.
 */
#include "foundation/ini_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "os/file.h"
#include "os/process.h"

namespace {

// Copies the buffer into a std::wstring so that gtest can compare and print it.
std::wstring Text(const CWString& s) { return std::wstring(s.GetBuffer()); }

// A literal with the NUL bytes it holds.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N - 1 drops only the literal's closing NUL, so NULs inside the literal are kept, which a
    // std::string built from a char pointer would cut off.
    return std::string(literal, N - 1);
}

std::vector<std::wstring> Lines(const CIniSection& section) {
    std::vector<std::wstring> lines;
    for (int32_t i = 0; i < section.GetCount(); ++i) {
        lines.push_back(Text(section.GetLine(i)));
    }
    return lines;
}

class IniFileTest : public ::testing::Test {
protected:
    // Every call overwrites test.ini, and the constructor parses it, so each Load sees only its
    // own content.
    CIniFile Load(const std::string& content) {
        m_Dir.Write("test.ini", content);
        return CIniFile(CWString(m_Dir.WindowsPath("test.ini").c_str()));
    }

    CScratchDir m_Dir;
};

// The sample holds an orphan line, a repeated key, several kinds of comments, a header with padded
// name, and two section names that differ only in case.
const char FIRMWARE_INI[] =
    "; package configuration\r\n"
    "orphan=before any header\r\n"
    "[Firmware]\r\n"
    "Key = Value\r\n"
    "k=v=w\r\n"
    "   spaced key  =  spaced value  \r\n"
    "trailing=blank \r\n"
    "novalue\r\n"
    "empty=\r\n"
    "=nokey\r\n"
    "\t;tab comment\r\n"
    "  ; indented comment\r\n"
    "\r\n"
    "Key=second\r\n"
    "[ padded ]\r\n"
    "inside=1\r\n"
    "[systems]\r\n"
    "first\r\n"
    "second\r\n"
    "[SYSTEMS]\r\n"
    "third\r\n"
    "[last]\r\n"
    "lastkey = 1\r\n"
    "; closing comment\r\n"
    "\r\n";

TEST_F(IniFileTest, SectionsHoldTheirTrimmedLinesInFileOrder) {
    CIniFile ini = Load(FIRMWARE_INI);
    // There are five sections, because "systems" and "SYSTEMS" count separately; the orphan line
    // belongs to none of them.
    EXPECT_EQ(ini.GetCount(), 5);

    CIniSection firmware = ini.GetSection(L"firmware");
    EXPECT_EQ(Text(firmware.GetName()), L"Firmware");
    // Trailing blanks before the line break stay; the tab line is no comment.
    EXPECT_EQ(Lines(firmware),
              (std::vector<std::wstring>{L"Key = Value", L"k=v=w", L"spaced key  =  spaced value  ", L"trailing=blank ",
                                         L"novalue", L"empty=", L"=nokey", L"\t;tab comment", L"Key=second"}));

    // Only the first of two sections of the same name is visible.
    EXPECT_EQ(Lines(ini.GetSection(L"Systems")), (std::vector<std::wstring>{L"first", L"second"}));
    EXPECT_EQ(Lines(ini.GetSection(L"last")), (std::vector<std::wstring>{L"lastkey = 1"}));
    // The name keeps its inner spaces, so only " padded " matches; "padded" alone finds nothing
    // (see the GetValue cases).
    EXPECT_EQ(Lines(ini.GetSection(L" padded ")), (std::vector<std::wstring>{L"inside=1"}));
}

TEST_F(IniFileTest, GetValueMatchesKeysIgnoringCaseAndTrimsTheValue) {
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    };
    // Worked cases: "k=v=w" splits at the first '=', so key "K" gives "v=w" and key "v" matches
    // nothing. "Key" gives "Value" because the first match wins over "Key=second". "orphan" lies
    // outside every section, so it is never found.
    const Case cases[] = {
        {L"firmware", L"key", L"Value"},
        {L"FIRMWARE", L"K", L"v=w"},
        {L"Firmware", L"spaced key", L"spaced value"},
        {L"Firmware", L"trailing", L"blank"},
        {L"Firmware", L"empty", L""},
        {L"Firmware", L"missing", L""},
        {L"Firmware", L"orphan", L""},
        {L"Firmware", L"v", L""},
        // A line without "=" has an empty key and is its own value.
        {L"Firmware", L"", L"novalue"},
        {L"last", L"LASTKEY", L"1"},
        {L" padded ", L"inside", L"1"},
        {L"padded", L"inside", L""},
        {L"missing", L"key", L""},
        {L"", L"orphan", L""},
    };
    CIniFile ini = Load(FIRMWARE_INI);
    for (const Case& c : cases) {
        EXPECT_EQ(Text(ini.GetValue(c.section, c.key)), c.expected)
            << CWString(c.section).GetNarrow() << " / " << CWString(c.key).GetNarrow();
    }
}

TEST_F(IniFileTest, MissingSectionAndPositionsPastTheEndGiveEmptyValues) {
    CIniFile ini = Load(FIRMWARE_INI);
    CIniSection missing = ini.GetSection(L"nowhere");
    EXPECT_TRUE(missing.GetName().IsEmpty());
    EXPECT_EQ(missing.GetCount(), 0);
    EXPECT_TRUE(missing.GetLine(0).IsEmpty());

    CIniSection systems = ini.GetSection(L"systems");
    // Indexes past the end, negative, or at either int32 limit all give an empty string instead of
    // failing.
    for (int32_t index : {2, 3, -1, INT32_MAX, INT32_MIN}) {
        EXPECT_TRUE(systems.GetLine(index).IsEmpty()) << index;
    }
}

TEST_F(IniFileTest, SectionIsACopy) {
    CIniFile ini = Load(FIRMWARE_INI);
    CIniSection systems = ini.GetSection(L"systems");
    // The line is added to the copy only; the file's section keeps its 2 lines.
    systems.AddLine(CWString(L"added"));
    EXPECT_EQ(systems.GetCount(), 3);
    EXPECT_EQ(ini.GetSection(L"systems").GetCount(), 2);
}

struct SSection {
    const wchar_t* name;
    std::vector<std::wstring> lines;
};

struct SStructureCase {
    const char* name;
    std::string content;
    std::vector<SSection> sections;
};

TEST_F(IniFileTest, MalformedAndUnusualFilesGiveTheExpectedSections) {
    const std::string longLine(1500, 'x');
    // A header counts only when ']' ends the line: a blank or tab after it, or a header cut across
    // a read chunk, leaves no header. At the end of the file, "[a] " still counts. The name runs
    // to the last ']', so "[a]]" is named "a]".
    const std::vector<SStructureCase> cases = {
        {"empty file", "", {}},
        {"only blank lines", "\n\r\n  \n", {}},
        {"no header", "key=value\nother\n", {}},
        {"header on the last line", "[a]\nx=1\n[end]", {{L"a", {L"x=1"}}, {L"end", {}}}},
        {"headers without lines", "[a]\n[b]\n", {{L"a", {}}, {L"b", {}}}},
        {"lone bracket", "[\nx=1\n", {}},
        {"lone closing bracket", "]\nx=1\n", {}},
        {"unclosed header", "[x\ny=1\n", {}},
        {"empty name", "[]\nx=1\n", {{L"", {L"x=1"}}}},
        {"bracket inside name", "[a]]\nx=1\n", {{L"a]", {L"x=1"}}}},
        {"header then blank", "[a] \nx=1\n", {}},
        {"header then blank at end of file", "x\n[a] ", {{L"a", {}}}},
        {"header then tab", "[a]\t\nx=1\n", {}},
        {"indented header", "   [a]\nx=1\n", {{L"a", {L"x=1"}}}},
        {"comment between lines", "[a]\nx=1\n;c\n\ny=2\n", {{L"a", {L"x=1", L"y=2"}}}},
        {"line end CR LF", "[a]\r\nx=1\r\n", {{L"a", {L"x=1"}}}},
        {"stray CR at end of file", "[a]\nx=1\r", {{L"a", {L"x=1"}}}},
        {"NUL starts a line", Bytes("[a]\n\0hidden\nx=1\n"), {{L"a", {L"x=1"}}}},
        {"NUL inside a line", Bytes("[a]\nab\0cd\n"), {{L"a", {L"ab"}}}},
        {"1022 bytes fit one read", "[a]\n" + longLine.substr(0, 1022) + "\n", {{L"a", {std::wstring(1022, L'x')}}}},
        {"1023 bytes and the line feed alone",
         "[a]\n" + longLine.substr(0, 1023) + "\n",
         {{L"a", {std::wstring(1023, L'x')}}}},
        {"long line split", "[a]\n" + longLine + "\n", {{L"a", {std::wstring(1023, L'x'), std::wstring(477, L'x')}}}},
        {"long header split", "[" + longLine + "]\nx=1\n", {}},
        {"binary bytes", Bytes("\x01\x02[\x7f]\n\x03=\x04\n"), {}},
    };
    for (const SStructureCase& c : cases) {
        SCOPED_TRACE(c.name);
        CIniFile ini = Load(c.content);
        EXPECT_EQ(ini.GetCount(), static_cast<int32_t>(c.sections.size()));
        for (const SSection& expected : c.sections) {
            CIniSection section = ini.GetSection(expected.name);
            EXPECT_EQ(Text(section.GetName()), expected.name);
            EXPECT_EQ(Lines(section), expected.lines);
        }
    }
}

TEST_F(IniFileTest, MissingFileOrEmptyPathGivesNoSections) {
    CIniFile missing(CWString(m_Dir.WindowsPath("absent.ini").c_str()));
    EXPECT_EQ(missing.GetCount(), 0);
    EXPECT_TRUE(missing.GetValue(L"firmware", L"type").IsEmpty());
    EXPECT_EQ(missing.GetSection(L"firmware").GetCount(), 0);

    // An empty path gives no sections, and GetPath stays empty.
    CIniFile empty{CWString()};
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_TRUE(empty.GetPath().IsEmpty());

    // A directory cannot be read as a file.
    CIniFile directory(CWString(m_Dir.WindowsPath("").c_str()));
    // Naming the scratch directory itself makes the read fail, which leaves no sections.
    EXPECT_EQ(directory.GetCount(), 0);
}

TEST_F(IniFileTest, AbsolutePathsAreUsedUnchanged) {
    m_Dir.Write("abs.ini", "[firmware]\ntype=Kestrel\n");
    // Both drive-qualified and rooted paths come back from GetPath exactly as given.
    for (const std::wstring& path : {m_Dir.DrivePath("abs.ini"), m_Dir.RootedPath("abs.ini")}) {
        CIniFile ini(CWString(path.c_str()));
        EXPECT_EQ(Text(ini.GetPath()), path);
        EXPECT_EQ(Text(ini.GetValue(L"firmware", L"type")), L"Kestrel") << CWString(path.c_str()).GetNarrow();
    }
}

TEST_F(IniFileTest, BareNameIsLookedForBesideTheHostProgram) {
    const std::wstring program = os::GetModuleFileName();
    // The host's directory is everything before the last backslash of the module name, and the
    // scratch Id gives the file a name that no other test uses.
    const std::wstring directory = program.substr(0, program.rfind(L'\\'));
    const std::wstring name = L"kestrel-" + m_Dir.Id() + L".ini";
    const std::wstring path = directory + L"\\" + name;
    {
        os::CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), os::FileMode::WriteText));
        ASSERT_TRUE(file.WriteText("[firmware]\ntype=Kestrel\n"));
    }
    CIniFile ini(CWString(name.c_str()));
    // Deleting the file right after construction means the checks below pass only if the
    // constructor already read its content.
    os::DeleteFile(path.c_str());

    EXPECT_EQ(Text(ini.GetPath()), path);
    EXPECT_EQ(Text(ini.GetValue(L"firmware", L"type")), L"Kestrel");
}

}  // namespace

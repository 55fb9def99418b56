#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os_test_support.h"

namespace {

std::string ReadAllLines(os::CFile* file, int size = 64) {
    std::string all;
    char buffer[256];
    while (file->ReadLine(buffer, size)) all += std::string(buffer) + "|";
    return all;
}

TEST(FileTest, TextModesWriteCrLfAndReadItBackAsLf) {
    CScratch scratch;
    std::wstring path = scratch.DrivePath("log.txt");
    {
        os::CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), os::FileMode::WriteText));
        EXPECT_TRUE(file.WriteText("one\ntwo\r\nthree"));
        EXPECT_TRUE(file.Close());
    }
    {
        os::CFile file;
        ASSERT_TRUE(file.Open(scratch.Path("log.txt").c_str(), os::FileMode::AppendText));
        EXPECT_TRUE(file.WriteText("four\n"));
        EXPECT_TRUE(file.Flush());
    }
    // The bytes Windows' C runtime writes: every LF becomes CR LF.
    EXPECT_EQ(scratch.Read("log.txt"), "one\r\ntwo\r\r\nthree" "four\r\n");

    os::CFile text;
    ASSERT_TRUE(text.Open(path.c_str(), os::FileMode::ReadText));
    EXPECT_EQ(ReadAllLines(&text), "one\n|two\r\n|threefour\n|");

    os::CFile binary;
    std::string narrowPath(path.begin(), path.end());
    ASSERT_TRUE(binary.Open(narrowPath.c_str(), os::FileMode::ReadBinary));
    EXPECT_EQ(ReadAllLines(&binary), "one\r\n|two\r\r\n|threefour\r\n|");
}

TEST(FileTest, WriteTextTruncatesAnExistingFile) {
    CScratch scratch;
    scratch.Write("old.txt", "a much longer earlier content\r\n");
    os::CFile file;
    ASSERT_TRUE(file.Open(scratch.Path("old.txt").c_str(), os::FileMode::WriteText));
    EXPECT_TRUE(file.WriteText("new\n"));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(scratch.Read("old.txt"), "new\r\n");
}

TEST(FileTest, ReadLineSplitsLongLinesAtTheBufferSize) {
    CScratch scratch;
    scratch.Write("lines.txt", "abcdef\r\nxyz\r\n");
    os::CFile file;
    ASSERT_TRUE(file.Open(scratch.Path("lines.txt").c_str(), os::FileMode::ReadText));
    // Three characters and a NUL per call; a CR LF counts as one character.
    EXPECT_EQ(ReadAllLines(&file, 4), "abc|def|\n|xyz|\n|");
}

TEST(FileTest, TextReadStopsAtCtrlZAndTranslatesRead) {
    CScratch scratch;
    scratch.Write("z.txt", "x\r\ny\rz\r\n\x1Ahidden\r\n");
    os::CFile lines;
    ASSERT_TRUE(lines.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadText));
    EXPECT_EQ(ReadAllLines(&lines), "x\n|y\rz\n|");

    os::CFile block;
    ASSERT_TRUE(block.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadText));
    char buffer[64];
    size_t count = block.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, count), "x\ny\rz\n");

    os::CFile binary;
    ASSERT_TRUE(binary.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadBinary));
    int64_t size = 0;
    ASSERT_TRUE(binary.GetSize(&size));
    EXPECT_EQ(size, 17);
    // GetSize rewinds.
    count = binary.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, count), scratch.Read("z.txt"));
}

TEST(FileTest, ClosedOrMissingFilesRefuseEverything) {
    CScratch scratch;
    os::CFile file;
    EXPECT_FALSE(file.Open(scratch.Path("missing.txt").c_str(), os::FileMode::ReadText));
    EXPECT_FALSE(file.IsOpen());
    char buffer[8];
    int64_t size;
    EXPECT_FALSE(file.ReadLine(buffer, sizeof buffer));
    EXPECT_FALSE(file.WriteText("x"));
    EXPECT_FALSE(file.GetSize(&size));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Open(scratch.Path("no-dir\\new.txt").c_str(), os::FileMode::WriteText));
}

TEST(FileTest, FindFirstFileNameMatchesWildcardsWithoutCase) {
    CScratch scratch;
    for (const char* name : {"VQ2.XML", "vq1.xml", "other.txt", "vq1.xml.bak"}) scratch.Write(name, "x");
    std::filesystem::create_directory(scratch.Native("sub"));

    struct Case {
        const char* pattern;
        const wchar_t* expected;  // null: no match
    } cases[] = {
        {"vq*.xml", L"vq1.xml"},  // both match: the case-folded first
        {"VQ2.*", L"VQ2.XML"},
        {"v?2.xml", L"VQ2.XML"},
        {"*.TXT", L"other.txt"},
        {"*", L"other.txt"},
        {"s*", L"sub"},
        {"*.hex", nullptr},
        {"vq?.xm", nullptr},
        {"no-dir\\*", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::wstring name = L"unchanged";
        std::wstring pattern = scratch.DrivePath(c.pattern);
        bool found = os::FindFirstFileName(pattern.c_str(), &name);
        EXPECT_EQ(found, c.expected != nullptr);
        EXPECT_EQ(name, c.expected != nullptr ? c.expected : L"unchanged");
    }
}

TEST(FileTest, FindFirstFileNameWithoutDirectorySearchesTheCurrentOne) {
    CScratch scratch;
    scratch.Write("vq9.xml", "x");
    std::wstring saved = os::GetCurrentDirectory();
    ASSERT_TRUE(os::SetCurrentDirectory(scratch.Path().c_str()));
    std::wstring name;
    bool found = os::FindFirstFileName(L"VQ*.XML", &name);
    ASSERT_TRUE(os::SetCurrentDirectory(saved.c_str()));
    EXPECT_TRUE(found);
    EXPECT_EQ(name, L"vq9.xml");
}

TEST(FileTest, CreateExistsAndDelete) {
    CScratch scratch;
    std::wstring directory = scratch.DrivePath("made");
    EXPECT_TRUE(os::CreateDirectory(directory.c_str()));
    EXPECT_FALSE(os::CreateDirectory(directory.c_str()));
    EXPECT_FALSE(os::FileExists(directory.c_str()));  // a directory is no file

    std::wstring file = directory + L"\\f.txt";
    EXPECT_FALSE(os::FileExists(file.c_str()));
    scratch.Write("made/f.txt", "x");
    EXPECT_TRUE(os::FileExists(file.c_str()));
    EXPECT_TRUE(os::DeleteFile(file.c_str()));
    EXPECT_FALSE(os::FileExists(file.c_str()));
    EXPECT_FALSE(os::DeleteFile(file.c_str()));
}

TEST(FileTest, FullPathNameResolvesAgainstTheCurrentDirectory) {
    CScratch scratch;
    std::wstring saved = os::GetCurrentDirectory();
    ASSERT_TRUE(os::SetCurrentDirectory(scratch.Path().c_str()));
    std::wstring current = os::GetCurrentDirectory();
    struct Case {
        const wchar_t* path;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"MrxCiDrv.inf", current + L"\\MrxCiDrv.inf"},
        {L".\\amd64\\..\\amd64\\MrxCiDrv.inf", current + L"\\amd64\\MrxCiDrv.inf"},
        {L"amd64/MrxCiDrv.inf", current + L"\\amd64\\MrxCiDrv.inf"},
        {L"C:\\pkg\\amd64\\..\\i386\\x.inf", L"C:\\pkg\\i386\\x.inf"},
        {L"C:\\pkg\\\\amd64\\", L"C:\\pkg\\amd64\\"},  // doubled separator folded, trailing one kept
        {L"C:\\..\\..", L"C:\\"},                      // never above the root
    };
    std::wstring full;
    for (const Case& c : cases) {
        bool done = os::GetFullPathName(c.path, 260, &full);
        EXPECT_TRUE(done) << c.path;
        EXPECT_EQ(full, c.expected) << c.path;
    }
    // The result and its NUL must fit the capacity.
    std::wstring expected = current + L"\\x";
    full = L"unchanged";
    EXPECT_FALSE(os::GetFullPathName(L"x", static_cast<uint32_t>(expected.size()), &full));
    EXPECT_EQ(full, L"unchanged");
    EXPECT_TRUE(os::GetFullPathName(L"x", static_cast<uint32_t>(expected.size() + 1), &full));
    EXPECT_EQ(full, expected);
    EXPECT_FALSE(os::GetFullPathName(L"", 260, &full));
    ASSERT_TRUE(os::SetCurrentDirectory(saved.c_str()));
}

}  // namespace

/*
 * Tests the os file layer against files in CScratch directories. It covers CFile's text modes (LF
 * and CR LF translation, stopping at Ctrl-Z) and its binary modes, wildcard search, directory and
 * file helpers, full path resolution, copies that respect read-only files, the exclusive file
 * reader and drive types. Paths are given both in the drive form and the scratch's Path form, and
 * results are checked against the raw bytes the scratch reads back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/process.h"
#include "os_test_support.h"

namespace {

// Joins every line ReadLine returns, each followed by "|", so the line endings ReadLine keeps stay
// visible. size is the buffer length ReadLine is told and must not pass the 256 bytes of buffer.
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
        // The CR already before the second LF stays, so the disk gets "two\r\r\n". "three" has no
        // line end, so the appended "four" follows it directly.
        EXPECT_TRUE(file.WriteText("one\ntwo\r\nthree"));
        EXPECT_TRUE(file.Close());
    }
    {
        os::CFile file;
        // This opens through the Path form rather than the drive form; both must reach the same
        // file.
        ASSERT_TRUE(file.Open(scratch.Path("log.txt").c_str(), os::FileMode::AppendText));
        EXPECT_TRUE(file.WriteText("four\n"));
        EXPECT_TRUE(file.Flush());
    }
    // The bytes Windows' C runtime writes: every LF becomes CR LF.
    EXPECT_EQ(scratch.Read("log.txt"),
              "one\r\ntwo\r\r\nthree"
              "four\r\n");

    os::CFile text;
    ASSERT_TRUE(text.Open(path.c_str(), os::FileMode::ReadText));
    // In text mode a CR LF reads as LF, but the lone CR of "\r\r\n" survives, so the second line
    // comes back as "two\r\n".
    EXPECT_EQ(ReadAllLines(&text), "one\n|two\r\n|threefour\n|");

    os::CFile binary;
    std::string narrowPath(path.begin(), path.end());
    // The narrow path overload opens the same file; binary reads give the disk bytes untranslated.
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
    // The size below counts every byte: "x\r\n" is 3, "y\rz\r\n" is 5, 0x1A is 1, "hidden" is 6
    // and the last CR LF is 2, giving 17.
    scratch.Write("z.txt", "x\r\ny\rz\r\n\x1Ahidden\r\n");
    os::CFile lines;
    ASSERT_TRUE(lines.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadText));
    // Text reads end at the Ctrl-Z, so "hidden" never appears, and the lone CR in "y\rz" is not
    // translated.
    EXPECT_EQ(ReadAllLines(&lines), "x\n|y\rz\n|");

    os::CFile block;
    ASSERT_TRUE(block.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadText));
    char buffer[64];
    // One block Read gives the same translated text that the lines give joined.
    size_t count = block.Read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, count), "x\ny\rz\n");

    os::CFile binary;
    ASSERT_TRUE(binary.Open(scratch.Path("z.txt").c_str(), os::FileMode::ReadBinary));
    int64_t size = 0;
    ASSERT_TRUE(binary.GetSize(&size));
    EXPECT_EQ(size, 17);
    // GetSize rewinds.
    count = binary.Read(buffer, sizeof buffer);
    // In binary mode the Ctrl-Z and everything after it come back as they are.
    EXPECT_EQ(std::string(buffer, count), scratch.Read("z.txt"));
}

// A file that failed to open refuses every operation, and Read gives 0 bytes. Close on it still
// reports success.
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
    // Writing into a directory that does not exist fails.
    EXPECT_FALSE(file.Open(scratch.Path("no-dir\\new.txt").c_str(), os::FileMode::WriteText));
}

// Matching ignores case and must cover the whole name, so "vq?.xm" and "vq*.xml" do not match the
// ".bak" file. When several names match, the first in case-folded order wins, and directories
// match too. On no match the name output stays untouched.
TEST(FileTest, FindFirstFileNameMatchesWildcardsWithoutCase) {
    CScratch scratch;
    for (const char* name : {"VQ2.XML", "vq1.xml", "other.txt", "vq1.xml.bak"}) scratch.Write(name, "x");
    std::filesystem::create_directory(scratch.Native("sub"));

    struct Case {
        const char* pattern;
        const wchar_t* expected;  // null: no match
    } cases[] = {
        {"vq*.xml", L"vq1.xml"},  // both match: the case-folded first
        {"VQ2.*", L"VQ2.XML"},   {"v?2.xml", L"VQ2.XML"}, {"*.TXT", L"other.txt"}, {"*", L"other.txt"},
        {"s*", L"sub"},          {"*.hex", nullptr},      {"vq?.xm", nullptr},     {"no-dir\\*", nullptr},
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

// A pattern without a directory is searched in the current one. The directory is restored before
// the checks.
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
    // Creating a directory that already exists fails.
    EXPECT_FALSE(os::CreateDirectory(directory.c_str()));
    EXPECT_FALSE(os::FileExists(directory.c_str()));  // a directory is no file

    std::wstring file = directory + L"\\f.txt";
    EXPECT_FALSE(os::FileExists(file.c_str()));
    scratch.Write("made/f.txt", "x");
    EXPECT_TRUE(os::FileExists(file.c_str()));
    EXPECT_TRUE(os::DeleteFile(file.c_str()));
    EXPECT_FALSE(os::FileExists(file.c_str()));
    // Deleting a file that is already gone fails.
    EXPECT_FALSE(os::DeleteFile(file.c_str()));
}

// Raw bytes, NUL and line feed included, go out as they are; the finished
// file then takes the place of an older one in one step.
TEST(FileTest, BinaryFileOnDiskReplacesAnotherInOneStep) {
    CScratch scratch;
    scratch.Write("target.bin", "older and longer content");
    const std::string bytes("A\0B\nC\r\n", 7);
    std::wstring temporary = scratch.DrivePath("target.tmp");
    std::wstring target = scratch.DrivePath("target.bin");
    {
        os::CFile file;
        ASSERT_TRUE(file.Open(temporary.c_str(), os::FileMode::WriteBinary));
        EXPECT_TRUE(file.Write(bytes.data(), bytes.size()));
        EXPECT_TRUE(file.FlushToDisk());
        EXPECT_TRUE(file.Close());
    }
    // The finished temporary file replaces the longer target whole, and the temporary name no
    // longer exists afterwards.
    EXPECT_TRUE(os::MoveFileReplacing(temporary.c_str(), target.c_str()));
    EXPECT_EQ(bytes, scratch.Read("target.bin"));
    EXPECT_FALSE(os::FileExists(temporary.c_str()));

    // With the source gone the move fails and leaves the target as it was.
    EXPECT_FALSE(os::MoveFileReplacing(temporary.c_str(), target.c_str())) << "no source";
    EXPECT_EQ(bytes, scratch.Read("target.bin"));
    os::CFile closed;
    // On a file that was never opened, Write and FlushToDisk both report failure.
    EXPECT_FALSE(closed.Write("x", 1));
    EXPECT_FALSE(closed.FlushToDisk());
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
    // Each path resolves ".", ".." and forward slashes against the current directory, with a
    // capacity of 260.
    const Case cases[] = {
        {L"MrxCiDrv.inf", current + L"\\MrxCiDrv.inf"},
        {L".\\amd64\\..\\amd64\\MrxCiDrv.inf", current + L"\\amd64\\MrxCiDrv.inf"},
        {L"amd64/MrxCiDrv.inf", current + L"\\amd64\\MrxCiDrv.inf"},
        {L"C:\\pkg\\amd64\\..\\i386\\x.inf", L"C:\\pkg\\i386\\x.inf"},
        {L"C:\\pkg\\\\amd64\\", L"C:\\pkg\\amd64\\"},               // doubled separator folded, trailing one kept
        {L"C:\\..\\..", L"C:\\"},                                   // never above the root
        {L"\\pkg\\x.inf", current.substr(0, 2) + L"\\pkg\\x.inf"},  // rooted: on the current drive
        {L"\\\\server\\share\\a\\..\\b.inf", L"\\\\server\\share\\b.inf"},  // UNC stays UNC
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
    // An empty path fails.
    EXPECT_FALSE(os::GetFullPathName(L"", 260, &full));
    ASSERT_TRUE(os::SetCurrentDirectory(saved.c_str()));
}

// Read-only is the attribute on Windows, the owner's missing write
// permission on POSIX; std::filesystem sets either.
void SetReadOnly(const std::filesystem::path& path) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
}

// Wine run by root writes read-only files all the same; the POSIX port
// keeps read-only files whoever runs it.
bool ReadOnlyHolds(const CScratch& scratch) {
    // Only Windows needs the probe; elsewhere read-only is taken to hold.
    if (!os::IsWindows()) return true;
    scratch.Write("probe.txt", "x");
    SetReadOnly(scratch.Native("probe.txt"));
    // Opening for append fails exactly when the read-only setting is enforced.
    bool holds = !std::ofstream(scratch.Native("probe.txt"), std::ios::app);
    // Write permission is given back so the probe can be removed with the scratch directory.
    std::filesystem::permissions(scratch.Native("probe.txt"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    return holds;
}

TEST(FileTest, CopyFileOverwritesOnlyWhenAskedAndNeverAReadOnlyFile) {
    CScratch scratch;
    bool readOnlyHolds = ReadOnlyHolds(scratch);
    struct Case {
        const char* what;
        bool targetExists;
        bool targetReadOnly;
        bool normalFirst;  // SetFileAttributesNormal on the target first
        bool overwrite;
        bool copied;
    } cases[] = {
        {"new target", false, false, false, false, true},
        {"existing target, no overwrite", true, false, false, false, false},
        {"existing target replaced", true, false, false, true, true},
        {"read-only target", true, true, false, true, false},
        {"read-only target made normal first", true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read-only cases are skipped where the probe found read-only not enforced.
        if (c.targetReadOnly && !readOnlyHolds) continue;
        // Each case gets its own directory, so a target left by one case cannot affect the next.
        CScratch dir;
        dir.Write("source.sys", "new contents");
        if (c.targetExists) {
            dir.Write("target.sys", "old");
            if (c.targetReadOnly) SetReadOnly(dir.Native("target.sys"));
        }
        if (c.normalFirst) {
            // Clearing the attributes is what lets the overwrite in the last case succeed.
            EXPECT_TRUE(os::SetFileAttributesNormal(dir.DrivePath("target.sys").c_str()));
        }
        EXPECT_EQ(c.copied,
                  os::CopyFile(dir.DrivePath("source.sys").c_str(), dir.DrivePath("target.sys").c_str(), c.overwrite));
        // A copy that fails must leave an existing target's old contents, and the test expects an
        // empty read where no target exists.
        EXPECT_EQ(c.copied ? "new contents" : (c.targetExists ? "old" : ""), dir.Read("target.sys"));
        // Removable again when the scratch directory goes.
        std::error_code ignored;
        // The error_code form keeps a failure to change permissions from throwing.
        std::filesystem::permissions(dir.Native("target.sys"), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ignored);
    }
    // A missing source fails and leaves no target behind.
    EXPECT_FALSE(os::CopyFile(scratch.DrivePath("missing.sys").c_str(), scratch.DrivePath("t.sys").c_str(), true));
    EXPECT_FALSE(os::PathExists(scratch.DrivePath("t.sys").c_str()));
    EXPECT_FALSE(os::SetFileAttributesNormal(scratch.DrivePath("missing.sys").c_str()));
}

TEST(FileTest, ACopyTakesTheSourcesReadOnlyAttribute) {
    CScratch scratch;
    scratch.Write("source.sys", "driver");
    SetReadOnly(scratch.Native("source.sys"));
    // The copy succeeds onto a new name but comes out read-only, like its source.
    ASSERT_TRUE(os::CopyFile(scratch.DrivePath("source.sys").c_str(), scratch.DrivePath("copy.sys").c_str(), true));
    EXPECT_EQ("driver", scratch.Read("copy.sys"));
    if (ReadOnlyHolds(scratch)) {
        // With overwrite requested, a copy onto the now read-only copy still fails.
        EXPECT_FALSE(
            os::CopyFile(scratch.DrivePath("source.sys").c_str(), scratch.DrivePath("copy.sys").c_str(), true));
    }
    // Once the copy is made normal, the same overwrite succeeds.
    EXPECT_TRUE(os::SetFileAttributesNormal(scratch.DrivePath("copy.sys").c_str()));
    EXPECT_TRUE(os::CopyFile(scratch.DrivePath("source.sys").c_str(), scratch.DrivePath("copy.sys").c_str(), true));
    // Both files get write permission back so the scratch directory can be removed.
    for (const char* name : {"source.sys", "copy.sys"}) {
        std::filesystem::permissions(scratch.Native(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

TEST(FileTest, PathExistsForFilesAndDirectories) {
    CScratch scratch;
    scratch.Write("file.txt", "x");
    EXPECT_TRUE(os::PathExists(scratch.DrivePath("file.txt").c_str()));
    // Both the drive form and the Path form are accepted, and the scratch directory itself counts
    // as existing.
    EXPECT_TRUE(os::PathExists(scratch.Path("file.txt").c_str()));
    EXPECT_TRUE(os::PathExists(scratch.DrivePath().c_str()));
    EXPECT_FALSE(os::PathExists(scratch.DrivePath("missing.txt").c_str()));
    // A null path reports false.
    EXPECT_FALSE(os::PathExists(nullptr));
}

TEST(FileTest, AnExclusiveFileReadsInChunksAndSharesWithNobody) {
    CScratch scratch;
    std::string contents(10000, 'a');
    // A repeating alphabet makes lost, doubled or reordered chunks change the result.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
    scratch.Write("driver.sys", contents);
    std::wstring path = scratch.DrivePath("driver.sys");

    os::CExclusiveFile file;
    uint32_t read = 99;
    // Reading before Open fails.
    EXPECT_FALSE(file.Read(nullptr, 0, &read));  // not open
    ASSERT_TRUE(file.Open(path.c_str()));
    EXPECT_TRUE(file.IsOpen());
    os::CExclusiveFile second;
    // While one handle holds the file, a second Open fails.
    EXPECT_FALSE(second.Open(path.c_str()));  // no sharing

    std::string back;
    std::vector<char> chunk(4096);
    for (;;) {
        // 10000 bytes come back as 4096, 4096 and 1808, and then a read of 0 ends the loop.
        ASSERT_TRUE(file.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &read));
        if (read == 0) break;
        back.append(chunk.data(), read);
    }
    EXPECT_EQ(contents, back);
    // Reading at the end keeps succeeding with 0 bytes rather than failing.
    EXPECT_TRUE(file.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &read));
    EXPECT_EQ(0u, read);

    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // After Close, the other handle can open the file.
    EXPECT_TRUE(second.Open(path.c_str()));
    EXPECT_FALSE(file.Open(scratch.DrivePath("missing.sys").c_str()));
    // Neither a missing file nor a directory opens.
    EXPECT_FALSE(file.Open(scratch.DrivePath().c_str()));  // a directory
}

TEST(FileTest, TheFixedDriveCAndNoOtherByDefault) {
    // "C:\" reports a fixed drive, while a string that is no root reports NoRootDir.
    EXPECT_EQ(os::DriveType::Fixed, os::GetDriveType(L"C:\\"));
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"not a root"));
}

}  // namespace

// Comparing and copying the system I/O driver's file, on real files; and
// which file a build installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/sysio_driver.h"
#include "platform/sysio_file_copy.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Cycles through seven values starting at fill, so neighbouring bytes differ and a changed byte is
// caught. The fill given to the constructor is overwritten.
std::string Bytes(size_t size, char fill = 'k') {
    std::string bytes(size, fill);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(fill + i % 7);
    return bytes;
}

// XOR with 0x40 always changes the byte at position at; at must lie inside bytes.
std::string Changed(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

// Sizes sit at SYSIO_COMPARE_CHUNK boundaries, so a length difference exactly at a chunk's end is
// seen, as is a change in the last byte of an inner chunk. Two empty files count as identical.
TEST(SysioFileTest, CompareReadsBothFilesInChunks) {
    const size_t chunk = SYSIO_COMPARE_CHUNK;
    const std::string big = Bytes(2 * chunk + 100);
    const struct {
        const char* what;
        std::string source;
        std::string target;
        SysioFileState state;
    } cases[] = {
        {"both empty", "", "", SysioFileState::Identical},
        {"equal, one chunk", Bytes(chunk), Bytes(chunk), SysioFileState::Identical},
        {"equal, three chunks", big, big, SysioFileState::Identical},
        {"target empty", Bytes(10), "", SysioFileState::Differs},
        {"source one byte longer at a chunk's end", Bytes(chunk + 1), Bytes(chunk), SysioFileState::Differs},
        {"target one byte longer", Bytes(chunk), Bytes(chunk + 1), SysioFileState::Differs},
        {"first byte differs", big, Changed(big, 0), SysioFileState::Differs},
        {"last byte of the second chunk differs", big, Changed(big, 2 * chunk - 1), SysioFileState::Differs},
        {"last byte differs", big, Changed(big, big.size() - 1), SysioFileState::Differs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh scratch directory per case, so no file from a previous case remains.
        CScratchDir dir;
        dir.Write("source.sys", c.source);
        dir.Write("target.sys", c.target);
        EXPECT_EQ(c.state,
                  CompareSysioFile(dir.WindowsPath("source.sys").c_str(), dir.WindowsPath("target.sys").c_str()));
    }
}

// A missing target reads as Differs. A missing source gives Unreadable even though the other file
// exists.
TEST(SysioFileTest, MissingTargetDiffersAndMissingSourceIsUnreadable) {
    CScratchDir dir;
    dir.Write("source.sys", "driver");
    EXPECT_EQ(SysioFileState::Differs,
              CompareSysioFile(dir.WindowsPath("source.sys").c_str(), dir.WindowsPath("target.sys").c_str()));
    EXPECT_EQ(SysioFileState::Unreadable,
              CompareSysioFile(dir.WindowsPath("none.sys").c_str(), dir.WindowsPath("source.sys").c_str()));
}

TEST(SysioFileTest, CopyReplacesAReadOnlyTarget) {
    CScratchDir dir;
    dir.Write("source.sys", "new driver");
    dir.Write("target.sys", "old driver, longer than the new one");
    // The target is owner-read-only and longer than the source. The copy must get past the
    // permission and leave exactly the new bytes, with no tail of the old ones.
    fs::permissions(dir.Native("target.sys"), fs::perms::owner_read);
    ASSERT_TRUE(CopySysioFile(dir.WindowsPath("source.sys").c_str(), dir.WindowsPath("target.sys").c_str()));
    std::string copied;
    ASSERT_TRUE(dir.Read("target.sys", &copied));
    EXPECT_EQ("new driver", copied);

    // And into a drivers directory that has no copy yet.
    ASSERT_TRUE(CopySysioFile(dir.WindowsPath("source.sys").c_str(), dir.WindowsPath("fresh.sys").c_str()));
    ASSERT_TRUE(dir.Read("fresh.sys", &copied));
    EXPECT_EQ("new driver", copied);
    // A missing source makes the copy fail.
    EXPECT_FALSE(CopySysioFile(dir.WindowsPath("none.sys").c_str(), dir.WindowsPath("other.sys").c_str()));
}

// Only a drive letter lets the drive's type decide; drive C: is a local one
// here (without a simulated server the Linux file system is that drive).
TEST(SysioFileTest, PathWithoutADriveLetterCountsAsRemote) {
    // UNC, relative, rooted-but-driveless and empty paths all count as remote. A drive letter,
    // upper or lower case, counts as local.
    const struct {
        const wchar_t* path;
        bool remote;
    } cases[] = {
        {L"\\\\server\\share\\pkg\\mrxsysio64.sys", true},
        {L"pkg\\mrxsysio64.sys", true},
        {L"\\pkg\\mrxsysio64.sys", true},
        {L"", true},
        {L"C:\\pkg\\mrxsysio64.sys", false},
        {L"c:\\mrxsysio64.sys", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.remote, IsRemotePath(c.path)) << c.path;
    }
}

TEST(SysioFileTest, SixtyFourBitFileUnlessA32BitProcessOn32BitWindows) {
    // Only both arguments false gives "mrxsysio.sys"; either one true gives the 64-bit name.
    EXPECT_STREQ(L"mrxsysio64.sys", SysioDriverFileName(true, false));
    EXPECT_STREQ(L"mrxsysio64.sys", SysioDriverFileName(false, true));
    EXPECT_STREQ(L"mrxsysio.sys", SysioDriverFileName(false, false));
}

TEST(SysioFileTest, DescriptorNamesTheServiceAndPaths) {
    SysioDriverDescriptor descriptor;
    EXPECT_STREQ(L"mrxsysio", descriptor.serviceName.GetBuffer());
    EXPECT_STREQ(L"Tolvex General System I/O Driver", descriptor.displayName.GetBuffer());
    // A default descriptor's file name begins with "mrxsysio". The source and target paths each
    // contain it, after a backslash and after system32\drivers respectively, found past position
    // 0, so a directory precedes it.
    EXPECT_EQ(descriptor.fileName.Find(L"mrxsysio"), 0);
    const CWString source = SysioDriverSource(descriptor);
    const CWString target = SysioDriverTarget(descriptor);
    EXPECT_GT(source.Find(CWString(L"\\") + descriptor.fileName), 0);
    EXPECT_GT(target.Find(CWString(L"\\system32\\drivers\\") + descriptor.fileName), 0);
}

}  // namespace

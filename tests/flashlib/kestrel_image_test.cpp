// CKestrelImage: finding the image file in the host program's directory,
// loading it byte for byte, and taking its version from the package's text.
#include <gtest/gtest.h>

#include <string>

#include "flashlib/kestrel_image.h"
#include "os/file.h"
#include "os/process.h"
#include "support/scratch_dir.h"
#include "support/test_log.h"

namespace {

// The fixture owns a scratch directory, and each test builds its package in the "package" folder
// inside it; Directory() gives that folder's Windows path without a trailing backslash, and the
// tests add one themselves.
class KestrelImageTest : public ::testing::Test {
protected:
    // Clears the module name that a test set with SetModuleFileNameForTesting, so a faked host
    // path does not outlive its test.
    void TearDown() override { os::SetModuleFileNameForTesting(L""); }

    std::wstring Directory() const { return m_Scratch.WindowsPath("package"); }
    void Write(const std::string& name, const std::string& bytes) const { m_Scratch.Write("package/" + name, bytes); }

    // Copies exactly m_Size bytes from m_pData, so NULs and any bytes after them are kept.
    // Comparing the result as a std::string then shows every byte that differs.
    std::string Data(const CKestrelImage& image) const {
        return std::string(reinterpret_cast<const char*>(image.m_pData.get()), static_cast<size_t>(image.m_Size));
    }

    CScratchDir m_Scratch;
};

TEST_F(KestrelImageTest, LoadsTheWholeFileFromTheHostProgramsDirectory) {
    // Initialize takes its directory from the module file name, which is faked below as
    // package\host.exe, so the image has to sit beside that name.
    std::filesystem::create_directories(m_Scratch.Native("package"));
    // Line ends and bytes past a NUL stay as they are.
    const std::string bytes = ":00000001FF\r\n\n\r" + std::string(1, '\0') + "\xFF tail";
    Write("image.hex", bytes);
    os::SetModuleFileNameForTesting(Directory() + L"\\host.exe");

    CKestrelImage image;
    CTestLog log;
    ASSERT_TRUE(image.Initialize()) << log.Text();
    // The file name is the directory joined to the found name with one backslash.
    EXPECT_EQ(Directory() + L"\\image.hex", std::wstring(image.m_FileName.GetBuffer()));
    EXPECT_EQ(bytes, Data(image));
    EXPECT_TRUE(image.m_ErrorString.IsEmpty());
    EXPECT_TRUE(image.m_ImageId.IsEmpty());
    // On success, Initialize logs its own name and then LoadImage's, in that order, and nothing
    // else.
    EXPECT_EQ("CKestrelImage::Initialize()\nCKestrelImage::LoadImage()\n", log.Text());
}

TEST_F(KestrelImageTest, OfTwoImagesTheFirstTheSearchReturnsIsUsed) {
    std::filesystem::create_directories(m_Scratch.Native("package"));
    Write("beta.hex", "beta");
    Write("alpha.hex", "alpha");
    Write("readme.txt", "not an image");
    std::wstring first;
    // The expected choice is whatever the directory search returns first for the same pattern, not
    // alphabetical order, so the test holds for any order the file system gives. readme.txt never
    // matches.
    ASSERT_TRUE(os::FindFirstFileName((Directory() + L"\\*.hex").c_str(), &first));

    CKestrelImage image;
    ASSERT_TRUE(image.InitializeFrom(Directory().c_str()));
    EXPECT_EQ(Directory() + L"\\" + first, std::wstring(image.m_FileName.GetBuffer()));
    EXPECT_EQ(first == L"alpha.hex" ? "alpha" : "beta", Data(image));
}

TEST_F(KestrelImageTest, EmptyFileLoadsWithSizeZero) {
    std::filesystem::create_directories(m_Scratch.Native("package"));
    Write("empty.hex", "");
    CKestrelImage image;
    ASSERT_TRUE(image.InitializeFrom(Directory().c_str()));
    // An empty file still counts as loaded: the size is 0, but a buffer is present.
    EXPECT_EQ(0, image.m_Size);
    EXPECT_NE(nullptr, image.m_pData.get());
}

TEST_F(KestrelImageTest, NoImageFile) {
    std::filesystem::create_directories(m_Scratch.Native("package"));
    // "image.hx" misses the *.hex pattern, so the search finds nothing.
    Write("image.hx", "near miss");
    CKestrelImage image;
    CTestLog log;
    EXPECT_FALSE(image.InitializeFrom(Directory().c_str()));
    EXPECT_STREQ(L"Can't find firmware image file (*.hex)", image.m_ErrorString.GetBuffer());
    // After a failed search only the error is set, with no file name and no buffer.
    EXPECT_TRUE(image.m_FileName.IsEmpty());
    EXPECT_EQ(nullptr, image.m_pData.get());
    // The same error also goes to the log under the CFwImage prefix.
    EXPECT_TRUE(log.Contains("CFwImage Error: Can't find firmware image file (*.hex)\n"));

    // A directory that does not exist finds nothing either.
    CKestrelImage elsewhere;
    EXPECT_FALSE(elsewhere.InitializeFrom(m_Scratch.WindowsPath("missing").c_str()));
    EXPECT_STREQ(L"Can't find firmware image file (*.hex)", elsewhere.m_ErrorString.GetBuffer());
}

TEST_F(KestrelImageTest, FileThatCannotBeReadNamesItsPath) {
    // The name matches, but it is a directory.
    std::filesystem::create_directories(m_Scratch.Native("package/folder.hex"));
    // A match that cannot be read fails after the search, so the message carries the full path in
    // parentheses, unlike the message for a failed search.
    CKestrelImage image;
    EXPECT_FALSE(image.InitializeFrom(Directory().c_str()));
    EXPECT_EQ(L"Can't read firmware image file (" + Directory() + L"\\folder.hex)",
              std::wstring(image.m_ErrorString.GetBuffer()));
    EXPECT_EQ(0, image.m_Size);
}

TEST_F(KestrelImageTest, VersionFromThePackagesText) {
    struct Case {
        const wchar_t* text;
        int32_t major;
        int32_t minor;
        const char* shown;
    } cases[] = {
        {L"1.8", 1, 8, "1.8"},      {L"2", 2, 0, "2.0"},    {L"2.2.0.0", 2, 2, "2.2"},  {L"1.10", 1, 10, "1.10"},
        {L"3.4 beta", 3, 4, "3.4"}, {L"", 0, 0, "Unknown"}, {L"x1.2", 0, 0, "Unknown"}, {L"1.x", 1, 0, "1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(CWString(c.text).GetNarrow());
        CKestrelImage image;
        // Whatever was there before is replaced.
        image.m_Version.Major = 9;
        image.m_Version.Minor = 9;
        CTestLog log;
        image.SetImageVersion(c.text);
        EXPECT_EQ(c.major, image.m_Version.Major);
        EXPECT_EQ(c.minor, image.m_Version.Minor);
        // The logged form prints 0.0 as "Unknown" and otherwise prints major.minor with no
        // padding.
        EXPECT_EQ(std::string("CKestrelImage::SetImageVersion: Version = ") + c.shown + "\n", log.Text());
    }
}

}  // namespace

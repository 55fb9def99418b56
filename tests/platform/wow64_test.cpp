// WOW64 and its file-system redirection: the real one in the 32-bit Windows
// build (under Wine, too), a simulated one on POSIX, where the port stands
// for a 32-bit process on 64-bit Windows when a test asks it to.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/file.h"
#include "os/process.h"
#include "os/wow64.h"
#include "platform/sysio_target_file.h"
#include "platform/system_paths.h"
#include "platform/wow64.h"
#include "support/scratch_dir.h"

namespace {

// Only the 32-bit Windows build runs under WOW64 (a 64-bit Windows or Wine).
TEST(Wow64Test, OnlyTheThirtyTwoBitWindowsBuildIsWow64) {
    bool expected = os::IsWindows() && sizeof(void*) == 4;
    EXPECT_EQ(IsWow64(), expected);
    // Switched off and on again, as around each call into the component.
    EXPECT_EQ(EnableFsRedirection(false), expected);
    EXPECT_EQ(EnableFsRedirection(true), expected);
    os::CFsRedirectionOff off;
    EXPECT_EQ(off.IsActive(), expected);
}

// A 32-bit process on 64-bit Windows with both system directories: the
// Windows build's own when it is one, otherwise the port's simulation on a
// scratch Windows directory.
class Wow64FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!os::IsWindows()) {
            std::filesystem::create_directories(m_Scratch.Native("windows/system32/drivers"));
            std::filesystem::create_directories(m_Scratch.Native("windows/syswow64/drivers"));
            const std::wstring windows = m_Scratch.DrivePath("windows");
            os::SetEnvironmentVariable("KESTREL_WINDIR", std::string(windows.begin(), windows.end()).c_str());
            os::SetWow64ForTesting(true);
        }
        if (!IsWow64()) GTEST_SKIP() << "not a 32-bit process on 64-bit Windows";
        m_Drivers = GetSystemDirectoryPath() + L"\\drivers";
        // Seen through redirection: the 32-bit view's drivers directory.
        os::CreateDirectory(m_Drivers.GetBuffer());
    }
    void TearDown() override {
        if (!os::IsWindows()) {
            os::SetWow64ForTesting(false);
            os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr);
        }
    }

    static bool Write(const CWString& path, const char* text) {
        os::CFile file;
        return file.Open(path.GetBuffer(), os::FileMode::WriteBinary) && file.WriteText(text) && file.Close();
    }
    static std::string Read(const CWString& path) {
        os::CFile file;
        if (!file.Open(path.GetBuffer(), os::FileMode::ReadBinary)) return "(none)";
        char buffer[64] = {};
        return std::string(buffer, file.Read(buffer, sizeof buffer));
    }
    CWString Named(const char* name) const {
        CWString path = m_Drivers + L"\\" + CWString(m_Scratch.Id().c_str());
        path.Append(CWString(name));
        return path;
    }

    CScratchDir m_Scratch;
    CWString m_Drivers;
};

// Off for a while, redirection comes back as the thread had it: on again,
// or still off when the thread had switched it off itself.
TEST_F(Wow64FilesTest, RedirectionOffForAWhileComesBackAsItWas) {
    const CWString probe = Named("-probe");
    {
        os::CFsRedirectionOff off;
        ASSERT_TRUE(off.IsActive());
        ASSERT_TRUE(Write(probe, "native"));
        {
            os::CFsRedirectionOff nested;
            EXPECT_TRUE(os::PathExists(probe.GetBuffer()));
        }
        EXPECT_TRUE(os::PathExists(probe.GetBuffer()));
    }
    // Only the native directory has it.
    EXPECT_FALSE(os::PathExists(probe.GetBuffer()));

    ASSERT_TRUE(EnableFsRedirection(false));
    { os::CFsRedirectionOff off; }
    EXPECT_TRUE(os::PathExists(probe.GetBuffer()));
    EXPECT_TRUE(EnableFsRedirection(true));
    EXPECT_FALSE(os::PathExists(probe.GetBuffer()));

    os::CFsRedirectionOff off;
    EXPECT_TRUE(os::DeleteFile(probe.GetBuffer()));
}

// The system I/O driver's copy goes to the native drivers directory, where
// the service looks, and goes from there again; the 32-bit view's file of
// the same name is not touched.
TEST_F(Wow64FilesTest, DriverCopyIsTheNativeDirectorys) {
    m_Scratch.Write("source.sys", "the package's driver");
    const CWString source(m_Scratch.WindowsPath("source.sys").c_str());
    const CWString target = Named(".sys");
    ASSERT_TRUE(Write(target, "32-bit view's file"));

    CSysioTargetFile copy;
    ASSERT_TRUE(copy.Provide(source, target));
    EXPECT_EQ("32-bit view's file", Read(target));
    {
        os::CFsRedirectionOff off;
        EXPECT_EQ("the package's driver", Read(target));
    }
    copy.Withdraw(target);
    {
        os::CFsRedirectionOff off;
        EXPECT_FALSE(os::PathExists(target.GetBuffer()));
    }
    EXPECT_EQ("32-bit view's file", Read(target));
    EXPECT_TRUE(os::DeleteFile(target.GetBuffer()));
}

}  // namespace

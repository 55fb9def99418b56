#include <gtest/gtest.h>

#include <string>

#include "os/file.h"
#include "os/process.h"
#include "platform/system_paths.h"

namespace {

TEST(SystemPathsTest, ModuleDirectoryIsThisProgramsWithoutTrailingBackslash) {
    CWString directory = GetModuleDirectory();
    ASSERT_FALSE(directory.IsEmpty());
    EXPECT_NE(directory.Right().GetAt(0), L'\\');
    std::wstring program = std::wstring(os::GetModuleFileName());
    std::wstring expected = program.substr(0, program.rfind(L'\\'));
    EXPECT_STREQ(directory.GetBuffer(), expected.c_str());
    CWString self = directory + L"\\platform_paths_tests" + (os::IsWindows() ? L".exe" : L"");
    EXPECT_TRUE(os::FileExists(self.GetBuffer()));
}

TEST(SystemPathsTest, SystemDirectoryPathIsTheWindowsDirectoryAndSystem32) {
    std::wstring expected = os::GetSystemWindowsDirectory() + L"\\system32";
    EXPECT_STREQ(GetSystemDirectoryPath().GetBuffer(), expected.c_str());
}

}  // namespace

/*
 * Checks the paths the platform layer derives from the running program and the system: the
 * program's own directory, the Windows system32 directory, and the saved-settings file, which an
 * environment variable can override.
 */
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
    // The expected directory is the module file name up to its last backslash. The test executable
    // must be found there under its own name, with .exe on Windows.
    std::wstring expected = program.substr(0, program.rfind(L'\\'));
    EXPECT_STREQ(directory.GetBuffer(), expected.c_str());
    CWString self = directory + L"\\platform_paths_tests" + (os::IsWindows() ? L".exe" : L"");
    EXPECT_TRUE(os::FileExists(self.GetBuffer()));
}

TEST(SystemPathsTest, SystemDirectoryPathIsTheWindowsDirectoryAndSystem32) {
    std::wstring expected = os::GetSystemWindowsDirectory() + L"\\system32";
    EXPECT_STREQ(GetSystemDirectoryPath().GetBuffer(), expected.c_str());
}

// ZVFLASHSETTINGS names the file; unset or empty, it lies on the system
// drive beside the debug log's folder.
TEST(SystemPathsTest, SavedSettingsPath) {
    std::string saved;
    // The variable's prior value is kept and put back at the end, so the test leaves the
    // environment as it found it.
    const bool wasSet = os::GetEnvironmentVariable("ZVFLASHSETTINGS", &saved);
    // The first two characters of the system directory, a drive such as "C:".
    const std::string drive = os::GetSystemDirectoryNarrow().substr(0, 2);
    const struct {
        const char* value;  // null: unset
        std::string path;
    } cases[] = {
        {"D:\\work\\kept.settings", "D:\\work\\kept.settings"},
        {"", drive + "\\MRXSYSTEM\\flash.pmc.settings"},
        {nullptr, drive + "\\MRXSYSTEM\\flash.pmc.settings"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(os::SetEnvironmentVariable("ZVFLASHSETTINGS", c.value));
        EXPECT_STREQ(CWString(c.path.c_str()).GetBuffer(), GetSavedSettingsPath().GetBuffer())
            << (c.value != nullptr ? c.value : "unset");
    }
    os::SetEnvironmentVariable("ZVFLASHSETTINGS", wasSet ? saved.c_str() : nullptr);
}

}  // namespace

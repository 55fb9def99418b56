/*
 * Checks the process-level helpers in their Windows form on every platform: the module path, the
 * current directory, environment variables, the system directories, expansion of %NAME%
 * references, and the reported version. On POSIX the port answers from its environment variables.
 * Tests therefore set or clear those variables before asserting its defaults, and they remove what
 * they set so later tests see the usual state.
 */
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "os/file.h"
#include "os/process.h"
#include "os/text.h"
#include "os_test_support.h"

namespace {

TEST(ProcessTest, ModuleFileNameIsThisProgramInWindowsForm) {
    std::wstring path = os::GetModuleFileName();
    std::wstring expectedName = std::wstring(L"os_tests") + ExecutableSuffix();
    ASSERT_GT(path.size(), expectedName.size());
    // The tail is compared without regard to case, since Windows file names ignore it. The
    // character before it must be a backslash, and no forward slash may remain anywhere.
    EXPECT_EQ(os::CompareNoCase(path.substr(path.size() - expectedName.size()).c_str(), expectedName.c_str()), 0);
    EXPECT_EQ(path.find(L'/'), std::wstring::npos);
    EXPECT_EQ(path[path.size() - expectedName.size() - 1], L'\\');
    // Absolute, with a drive: on POSIX the file system is drive C:.
    EXPECT_TRUE(path.size() > 3 && path[1] == L':' && path[2] == L'\\') << path;
    // The name leads back to the file.
    EXPECT_TRUE(os::FileExists(path.c_str()));
}

TEST(ProcessTest, CurrentDirectoryRoundTripsInWindowsForm) {
    CScratch scratch;
    std::wstring saved = os::GetCurrentDirectory();
    // DrivePath puts C: in front on POSIX, where the port reports the file system as drive C:, so
    // the directory read back can be compared with it.
    ASSERT_TRUE(os::SetCurrentDirectory(scratch.DrivePath().c_str()));
    std::wstring current = os::GetCurrentDirectory();
    // The old directory is restored before the checks, so a failure does not leave later tests
    // inside the scratch directory, which is removed.
    EXPECT_TRUE(os::SetCurrentDirectory(saved.c_str()));
    EXPECT_EQ(os::CompareNoCase(current.c_str(), scratch.DrivePath().c_str()), 0);
    EXPECT_EQ(os::GetCurrentDirectory(), saved);
    // A directory that does not exist is refused.
    EXPECT_FALSE(os::SetCurrentDirectory(scratch.Path("missing").c_str()));
}

TEST(ProcessTest, EnvironmentVariablesSetReadAndRemove) {
    const char* name = "KESTREL_OS_TEST_VARIABLE";
    std::string longValue(1000, 'v');
    // An empty value must still count as set, unlike the removed variable below; the
    // 1000-character value checks that long values come back whole.
    for (const std::string& value : {std::string("value"), std::string(), longValue}) {
        ASSERT_TRUE(os::SetEnvironmentVariable(name, value.c_str()));
        std::string read = "unchanged";
        EXPECT_TRUE(os::GetEnvironmentVariable(name, &read));
        EXPECT_EQ(read, value);
    }
    // nullptr removes the variable, and a get of a missing variable fails and leaves its output
    // untouched.
    ASSERT_TRUE(os::SetEnvironmentVariable(name, nullptr));
    std::string read = "unchanged";
    EXPECT_FALSE(os::GetEnvironmentVariable(name, &read));
    EXPECT_EQ(read, "unchanged");
}

TEST(ProcessTest, SystemDirectoryIsTheWindowsDirectoryAndSystem32) {
    if (!os::IsWindows()) {
        // The POSIX port answers what its environment says, else the default.
        ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_SIM", nullptr));
        ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_WINDIR", "D:\\WinRoot"));
        EXPECT_EQ(os::GetSystemWindowsDirectory(), L"D:\\WinRoot");
        EXPECT_EQ(os::GetSystemDirectoryNarrow(), "D:\\WinRoot\\system32");
        ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr));
        // With no override the default is C:\Windows.
        EXPECT_EQ(os::GetSystemWindowsDirectory(), L"C:\\Windows");
    }
    std::wstring windows = os::GetSystemWindowsDirectory();
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows[1], L':');
    std::wstring system = windows + L"\\system32";
    std::string narrow = os::GetSystemDirectoryNarrow();
    // Widened one byte to one character to compare with the wide path.
    std::wstring widened(narrow.begin(), narrow.end());
    EXPECT_EQ(os::CompareNoCase(widened.c_str(), system.c_str()), 0) << narrow;
}

TEST(ProcessTest, ExpandEnvironmentStringsReplacesKnownNamesOnly) {
    ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_EXPAND_TEST", "value"));
    // The name is made sure to be unset, so its reference stays as written.
    ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_EXPAND_MISSING", nullptr));
    std::wstring windows = os::GetSystemWindowsDirectory();
    struct Case {
        const wchar_t* text;
        std::wstring expected;
    };
    // Known names are replaced whatever their case. Unknown names, a lone percent sign and an
    // empty %% stay as written, and both Windows directory names expand to the system Windows
    // directory.
    const Case cases[] = {
        {L"%KESTREL_EXPAND_TEST%\\x", L"value\\x"},
        {L"a%kestrel_expand_test%b", L"avalueb"},  // names without regard to case
        {L"%KESTREL_EXPAND_MISSING%\\x", L"%KESTREL_EXPAND_MISSING%\\x"},
        {L"100% sure", L"100% sure"},
        {L"%%", L"%%"},
        {L"", L""},
        {L"%SystemRoot%\\system32\\drivers\\", windows + L"\\system32\\drivers\\"},
        {L"%WINDIR%\\inf\\", windows + L"\\inf\\"},
    };
    for (const Case& c : cases) {
        std::wstring expanded = L"unchanged";
        EXPECT_TRUE(os::ExpandEnvironmentStrings(c.text, &expanded)) << c.text;
        EXPECT_EQ(os::CompareNoCase(expanded.c_str(), c.expected.c_str()), 0) << c.text << " -> " << expanded;
    }
    std::wstring expanded;
    // A null text fails.
    EXPECT_FALSE(os::ExpandEnvironmentStrings(nullptr, &expanded));
    ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_EXPAND_TEST", nullptr));
}

TEST(ProcessTest, WindowsVersionIsMajorAndMinor) {
    // POSIX without a simulated server reports Windows 10.
    if (!os::IsWindows()) {
        ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_SIM", nullptr));
    }
    // The major version sits in the high byte and the minor in the low, so 0x0A00 is 10.0 and
    // 0x0501 is 5.1.
    uint32_t version = os::GetWindowsVersion();
    if (!os::IsWindows()) {
        EXPECT_EQ(version, 0x0A00u);
    }
    EXPECT_GE(version, 0x0501u);
    EXPECT_LE(version & 0xFF, 3u);  // minor versions so far: 0 to 3
}

}  // namespace

/*
 * Checks the dynamic library wrapper against a library the system always has: loading it, finding
 * a real export, getting null for an unknown one, and refusing every lookup after unloading. A
 * load that fails must leave the wrapper unloaded and fill in the error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/library.h"
#include "os/process.h"
#include "os_test_support.h"

namespace {

TEST(LibraryTest, LoadsASystemLibraryAndFindsItsExports) {
    os::CLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(os::IsWindows() ? L"kernel32.dll" : L"libc.so.6", &error)) << error;
    EXPECT_TRUE(library.IsLoaded());
    EXPECT_NE(library.GetSymbol(os::IsWindows() ? "GetTickCount" : "strlen"), nullptr);
    // An unknown export gives null without unloading the library.
    EXPECT_EQ(library.GetSymbol("NoSuchExport_Kestrel"), nullptr);
    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetSymbol("strlen"), nullptr);
}

TEST(LibraryTest, MissingLibraryGivesTheSystemsReason) {
    CScratch scratch;
    os::CLibrary library;
    std::string error;
    // A drive-letter path to a file that was never created, so the load must fail and the system's
    // reason must reach the error string.
    EXPECT_FALSE(library.Load(scratch.DrivePath("missing.dll").c_str(), &error));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(error.empty());
}

}  // namespace

#include <gtest/gtest.h>

#include "os/process.h"
#include "platform/wow64.h"

namespace {

// Only the 32-bit Windows build runs under WOW64 (a 64-bit Windows or Wine).
TEST(Wow64Test, OnlyTheThirtyTwoBitWindowsBuildIsWow64) {
    bool expected = os::IsWindows() && sizeof(void*) == 4;
    EXPECT_EQ(IsWow64(), expected);
    // Switched off and on again, as around each call into the component.
    EXPECT_EQ(EnableFsRedirection(false), expected);
    EXPECT_EQ(EnableFsRedirection(true), expected);
}

}  // namespace

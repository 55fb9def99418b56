// The component's initialisation with a package description beside the
// test program (this program runs from a directory of its own that holds one).
#include <gtest/gtest.h>

#include "test_component.h"

namespace {

TEST(ComponentPackage, NameAndVersionComeFromThePackage) {
    CTestComponent component;
    ASSERT_TRUE(component.Initialize());
    EXPECT_EQ(0u, component.m_InitFailed);
    // Both properties carry the package's one display name.
    EXPECT_STREQ(L"Kestrel Power Management Controller Firmware", component.m_Name);
    EXPECT_STREQ(L"Kestrel Power Management Controller Firmware", component.m_Description);
    EXPECT_STREQ(L"1.8", component.m_VersionNew);
    // The device's version is for a subclass to read.
    EXPECT_STREQ(L"Unknown", component.m_VersionCurrent);
    EXPECT_EQ(MRXSTATE_UNKNOWN, component.m_InstallState);
}

}  // namespace

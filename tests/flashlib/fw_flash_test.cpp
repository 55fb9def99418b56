// The flash engine and image bases: the base compatibility rule with its
// trace on standard output, the error texts, and the version comparison
// against the engine's image.
#include <gtest/gtest.h>

#include <string>

#include "flashlib/fw_flash.h"
#include "flashlib/fw_image.h"
#include "support/test_log.h"

namespace {

// An image whose Initialize succeeds without reading anything, so a test can set its id and
// version by hand.
class CTestImage : public CFwImage {
public:
    bool Initialize() override { return true; }
};

// An engine that keeps the base rule.
class CTestEngine : public CFwFlash {
public:
    // Initialize always succeeds and DoFlash always fails; the tests reach only the base class's
    // compatibility, error, version and lifetime code.
    bool Initialize() override { return true; }
    bool DoFlash() override { return false; }

    // Replaces any image the engine holds with a fresh CTestImage carrying the id; an engine never
    // given one keeps m_pImage empty, which is the "no image" case.
    void GiveImage(const wchar_t* imageId) {
        m_pImage.reset(new CTestImage);
        m_pImage->m_ImageId = imageId;
    }
};

// The line IsCompatible prints to standard output on every call; each case's trace is compared
// after it.
const char* const START = "!!flashlib\\fwflash:133: IsCompatible() Start\n";

// The early exits come in order, each printing its own End line and logging nothing: no image
// (End1), an empty system id (End2), an empty image id (End3). Past them both ids are logged. ALL
// in any letter case accepts any system id; otherwise the ids must be equal in letter case and
// length, so p70 and P7 are refused against P70.
TEST(FwFlashIsCompatible, BaseRule) {
    struct Case {
        const char* what;
        bool image;
        const wchar_t* imageId;
        const wchar_t* systemId;
        bool compatible;
        const char* trace;  // after the start line
        bool logged;        // both ids were logged
    } cases[] = {
        {"no image", false, L"", L"P70", false, "\tEnd1\n", false},
        {"no system id", true, L"ALL", L"", false, "\tEnd2\n", false},
        {"no image id", true, L"", L"P70", false, "\tEnd3\n", false},
        {"ALL", true, L"ALL", L"P70", true, "", true},
        {"all in lower case", true, L"all", L"P70", true, "", true},
        {"All mixed", true, L"aLl", L"x", true, "", true},
        {"same id", true, L"P70", L"P70", true, "", true},
        {"id differs in letter case only", true, L"p70", L"P70", false, "", true},
        {"other id", true, L"P71", L"P70", false, "", true},
        {"id is a prefix", true, L"P7", L"P70", false, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestEngine engine;
        if (c.image) engine.GiveImage(c.imageId);
        engine.m_SystemId = c.systemId;
        // The log mark is set just before the call, so log.Text() holds only what IsCompatible
        // logs.
        CTestLog log;
        testing::internal::CaptureStdout();
        const bool compatible = engine.IsCompatible();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.compatible, compatible);
        EXPECT_EQ(std::string(START) + c.trace, out);
        if (c.logged) {
            EXPECT_EQ("CFwFlash::IsCompatible: SystemId = " + std::string(CWString(c.systemId).GetNarrow()) +
                          "\nCFwFlash::IsCompatible: ImageId  = " + CWString(c.imageId).GetNarrow() + "\n",
                      log.Text());
        } else {
            EXPECT_EQ("", log.Text());
        }
    }
}

// SetError keeps the last text and logs each non-empty one; an empty text clears the error and
// logs nothing.
TEST(FwFlashErrors, LastErrorWinsAndEmptyIsNotLogged) {
    CTestEngine engine;
    CTestLog log;
    engine.SetError(L"first");
    engine.SetError(L"second");
    EXPECT_STREQ(L"second", engine.m_ErrorString.GetBuffer());
    engine.SetError(L"");
    EXPECT_TRUE(engine.m_ErrorString.IsEmpty());
    EXPECT_EQ("CFwFlash Error: first\nCFwFlash Error: second\n", log.Text());

    // The image keeps its own error with its own prefix; a new mark shows only the image's lines.
    CTestImage image;
    CTestLog imageLog;
    image.SetError(L"bad image");
    image.SetError(L"");
    EXPECT_EQ("CFwImage Error: bad image\n", imageLog.Text());
}

// Without an image the current version is compared with an empty version: 1.6 counts as newer,
// while a current version of its own left at default is not comparable.
TEST(FwFlashCompare, AgainstTheImageOrAnEmptyVersion) {
    CTestEngine engine;
    engine.m_CurrentVersion.Major = 1;
    engine.m_CurrentVersion.Minor = 6;
    // Without an image the device is newer than nothing.
    EXPECT_EQ(FWVERSION_DEVICE_NEWER, engine.CompareVersions());
    engine.m_CurrentVersion = CFwVersion();
    EXPECT_EQ(FWVERSION_NOT_COMPARABLE, engine.CompareVersions());

    // With an image at 1.8, a current 1.6 is older, 1.8 the same, and 2.8 (minor left at 8) newer.
    engine.GiveImage(L"ALL");
    engine.m_pImage->m_Version.Major = 1;
    engine.m_pImage->m_Version.Minor = 8;
    EXPECT_EQ(FWVERSION_DEVICE_OLDER, engine.CompareVersions());
    engine.m_CurrentVersion.Major = 1;
    engine.m_CurrentVersion.Minor = 8;
    EXPECT_EQ(FWVERSION_SAME, engine.CompareVersions());
    engine.m_CurrentVersion.Major = 2;
    EXPECT_EQ(FWVERSION_DEVICE_NEWER, engine.CompareVersions());
}

// GiveImage creates the image after the engine is built; on leaving the scope the engine's
// destructor logs before the image's.
TEST(FwFlashLifecycle, ConstructionAndDestructionAreLogged) {
    CTestLog log;
    {
        CTestEngine engine;
        engine.GiveImage(L"ALL");
    }
    EXPECT_EQ("CFwFlash::CFwFlash()\nCFwImage::CFwImage()\nCFwFlash::~CFwFlash()\nCFwImage::~CFwImage()\n", log.Text());
}

}  // namespace

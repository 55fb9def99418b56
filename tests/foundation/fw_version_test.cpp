// CFwVersion: its text form under each key and format, and how two
// versions compare (numerically, by the first key either side has, dates
// only where both sides have one).
#include <gtest/gtest.h>

#include <string>

#include "foundation/fw_version.h"

namespace {

// The text comes from ToString, converted to a std::wstring so gtest can compare and print it.
std::wstring Text(const CFwVersion& version) { return version.ToString().GetBuffer(); }

// The default argument "%d.%d" prints 1, 6 as "1.6". A default-constructed version's own format
// pads the minor instead, printing "1.06", so the two helpers differ.
CFwVersion MajorMinor(int32_t major, int32_t minor, const wchar_t* format = L"%d.%d") {
    CFwVersion version;
    version.Major = major;
    version.Minor = minor;
    version.VersionFormat = format;
    return version;
}

CFwVersion Dated(CFwVersion version, int32_t year, int32_t month, int32_t day) {
    version.Year = year;
    version.Month = month;
    version.Day = day;
    return version;
}

// Sets only the two revisions and leaves Major and Minor at zero, so a revision becomes the key.
CFwVersion Revisions(int32_t byteRevision, int32_t wordRevision) {
    CFwVersion version;
    version.ByteRevision = byteRevision;
    version.WordRevision = wordRevision;
    return version;
}

// The cases fix the key order. Major/minor counts when either is non-zero and beats the byte
// revision, which beats the word revision. The byte revision prints as two hex digits and the word
// revision as four. A date is added as "(MM/DD/YYYY)", or stands alone when there is no key. A
// version with neither key nor date prints "Unknown", even if Reserved is set.
TEST(FwVersionText, EachKeyAndFormat) {
    CFwVersion defaultFormat;
    defaultFormat.Major = 1;
    defaultFormat.Minor = 6;
    CFwVersion dateOnly;
    dateOnly.Year = 2008;
    dateOnly.Month = 3;
    dateOnly.Day = 15;
    CFwVersion reservedOnly;
    reservedOnly.Reserved = 7;

    struct Case {
        const char* what;
        CFwVersion version;
        const wchar_t* text;
    } cases[] = {
        {"empty", CFwVersion(), L"Unknown"},
        {"only the reserved field", reservedOnly, L"Unknown"},
        {"default format pads the minor", defaultFormat, L"1.06"},
        {"short format", MajorMinor(1, 6), L"1.6"},
        {"minor alone counts", MajorMinor(0, 5), L"0.5"},
        {"two-digit minor", MajorMinor(1, 78, L"%d.%02d"), L"1.78"},
        {"dated, default format", Dated(defaultFormat, 2008, 3, 15), L"1.06 (03/15/2008)"},
        {"date only", dateOnly, L"03/15/2008"},
        {"byte revision", Revisions(0x0A, 0), L"0A"},
        {"byte revision before word revision", Revisions(0x0A, 0x1234), L"0A"},
        {"word revision", Revisions(0, 0x00AB), L"00AB"},
        {"major/minor before revisions",
         [] {
             CFwVersion v = MajorMinor(2, 1);
             v.ByteRevision = 0x33;
             return v;
         }(),
         L"2.1"},
        {"word revision with date", Dated(Revisions(0, 0x1F), 2013, 12, 31), L"001F (12/31/2013)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::wstring(c.text), Text(c.version));
    }
}

// CompareFwVersions(image, device) reports the device against the image. The key is the first one
// either side has, compared as signed numbers: image 1.10 against device 1.9 compares 10 > 9 and
// gives DEVICE_OLDER, where text order would say otherwise. Dates decide only when both sides
// carry one and the keys are equal or absent. With no key and no differing dates, the result is
// NOT_COMPARABLE.
TEST(FwVersionCompare, ImageAgainstDevice) {
    const CFwVersion none;
    struct Case {
        const char* what;
        CFwVersion image;
        CFwVersion device;
        // The expected result is held as uint32_t to match the FWVERSION_ constants compared
        // against it.
        uint32_t result;
    } cases[] = {
        {"image 1.8, device 1.6", MajorMinor(1, 8), MajorMinor(1, 6), FWVERSION_DEVICE_OLDER},
        {"same version", MajorMinor(1, 6), MajorMinor(1, 6), FWVERSION_SAME},
        {"device empty", MajorMinor(1, 8), none, FWVERSION_DEVICE_OLDER},
        {"image empty", none, MajorMinor(0, 1), FWVERSION_DEVICE_NEWER},
        {"numeric, not textual: 1.10 vs 2.0", MajorMinor(1, 10), MajorMinor(2, 0), FWVERSION_DEVICE_NEWER},
        {"1.10 is later than 1.9", MajorMinor(1, 10), MajorMinor(1, 9), FWVERSION_DEVICE_OLDER},
        {"2.0 is later than 1.10", MajorMinor(2, 0), MajorMinor(1, 10), FWVERSION_DEVICE_OLDER},
        {"format plays no part", MajorMinor(1, 6, L"%d.%02d"), MajorMinor(1, 6), FWVERSION_SAME},
        {"equal keys, later image date", Dated(MajorMinor(1, 6), 2008, 3, 16), Dated(MajorMinor(1, 6), 2008, 3, 15),
         FWVERSION_DEVICE_OLDER},
        {"equal keys, earlier image date", Dated(MajorMinor(1, 6), 2007, 12, 31), Dated(MajorMinor(1, 6), 2008, 1, 1),
         FWVERSION_DEVICE_NEWER},
        {"month decides before day", Dated(MajorMinor(1, 6), 2008, 4, 1), Dated(MajorMinor(1, 6), 2008, 3, 31),
         FWVERSION_DEVICE_OLDER},
        {"equal keys and dates", Dated(MajorMinor(1, 6), 2008, 3, 15), Dated(MajorMinor(1, 6), 2008, 3, 15),
         FWVERSION_SAME},
        {"date on the image only", Dated(MajorMinor(1, 6), 2008, 3, 15), MajorMinor(1, 6), FWVERSION_SAME},
        {"date on the device only", MajorMinor(1, 6), Dated(MajorMinor(1, 6), 2008, 3, 15), FWVERSION_SAME},
        {"key beats date", Dated(MajorMinor(1, 8), 2001, 1, 1), Dated(MajorMinor(1, 6), 2020, 1, 1),
         FWVERSION_DEVICE_OLDER},
        {"byte revisions", Revisions(0x12, 0), Revisions(0x11, 0), FWVERSION_DEVICE_OLDER},
        {"byte revision on one side only", none, Revisions(0x01, 0), FWVERSION_DEVICE_NEWER},
        {"byte key ignores word revisions", Revisions(0x12, 0x0001), Revisions(0x12, 0xFFFF), FWVERSION_SAME},
        {"word revisions", Revisions(0, 0x0100), Revisions(0, 0x0200), FWVERSION_DEVICE_NEWER},
        {"major/minor key ignores revisions",
         [] {
             CFwVersion v = MajorMinor(1, 2);
             v.ByteRevision = 0x01;
             return v;
         }(),
         [] {
             CFwVersion v = MajorMinor(1, 2);
             v.ByteRevision = 0x99;
             return v;
         }(),
         FWVERSION_SAME},
        {"no key on either side", none, none, FWVERSION_NOT_COMPARABLE},
        {"no key, dates on both sides: the date decides", Dated(none, 2009, 1, 1), Dated(none, 2008, 1, 1),
         FWVERSION_DEVICE_OLDER},
        {"no key, equal dates", Dated(none, 2008, 1, 1), Dated(none, 2008, 1, 1), FWVERSION_NOT_COMPARABLE},
        {"no key, a date on one side", Dated(none, 2008, 1, 1), none, FWVERSION_NOT_COMPARABLE},
        {"signed comparison", MajorMinor(-1, 0), MajorMinor(0, 1), FWVERSION_DEVICE_NEWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Argument order matters: swapping image and device turns DEVICE_OLDER into DEVICE_NEWER.
        EXPECT_EQ(c.result, CompareFwVersions(c.image, c.device));
    }
}

}  // namespace

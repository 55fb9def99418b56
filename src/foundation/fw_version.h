// CFwVersion: a firmware version as the devices report it (a one-byte or a
// 16-bit revision, or major and minor) with an optional release date, its
// text form and its comparison. A plain value shared by the flash engine and
// the management processor's channel.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"

// CompareVersions results: how the device's version stands to the image's.
constexpr uint32_t FWVERSION_NOT_COMPARABLE = 0;
constexpr uint32_t FWVERSION_DEVICE_OLDER = 1;
constexpr uint32_t FWVERSION_DEVICE_NEWER = 2;
constexpr uint32_t FWVERSION_SAME = 3;

struct CFwVersion {
    int32_t ByteRevision = 0;
    int32_t WordRevision = 0;
    int32_t Major = 0;
    int32_t Minor = 0;
    uint32_t Reserved = 0;  // never read
    int32_t Year = 0;       // 0: no date
    int32_t Month = 0;
    int32_t Day = 0;
    const wchar_t* VersionFormat = L"%d.%02d";  // shows Major and Minor

    // No number and no date.
    bool IsEmpty() const;
    // "Unknown" when empty; else the version, the date, or "version (date)".
    CWString ToString() const;
};

// deviceVersion against imageVersion: one of the FWVERSION_ results.
uint32_t CompareFwVersions(const CFwVersion& imageVersion, const CFwVersion& deviceVersion);

#include "foundation/fw_version.h"

namespace {

enum class VersionKey { None, MajorMinor, ByteRevision, WordRevision };

VersionKey ChooseKey(const CFwVersion& a, const CFwVersion& b) {
    if (a.Major != 0 || b.Major != 0 || a.Minor != 0 || b.Minor != 0) return VersionKey::MajorMinor;
    if (a.ByteRevision != 0 || b.ByteRevision != 0) return VersionKey::ByteRevision;
    if (a.WordRevision != 0 || b.WordRevision != 0) return VersionKey::WordRevision;
    return VersionKey::None;
}

// Negative, zero or positive as a's key is below, equal to or above b's.
int CompareKeys(VersionKey key, const CFwVersion& a, const CFwVersion& b) {
    auto order = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (key) {
        case VersionKey::MajorMinor:
            return a.Major != b.Major ? order(a.Major, b.Major) : order(a.Minor, b.Minor);
        case VersionKey::ByteRevision:
            return order(a.ByteRevision, b.ByteRevision);
        case VersionKey::WordRevision:
            return order(a.WordRevision, b.WordRevision);
        case VersionKey::None:
            break;
    }
    return 0;
}

bool BothDated(const CFwVersion& a, const CFwVersion& b) { return a.Year != 0 && b.Year != 0; }

int CompareDates(const CFwVersion& a, const CFwVersion& b) {
    if (a.Year != b.Year) return a.Year < b.Year ? -1 : 1;
    if (a.Month != b.Month) return a.Month < b.Month ? -1 : 1;
    if (a.Day != b.Day) return a.Day < b.Day ? -1 : 1;
    return 0;
}

// a is later than b: a greater key, or an equal (or no) key and a later
// date where both sides have one.
bool IsLater(VersionKey key, const CFwVersion& a, const CFwVersion& b) {
    const int keys = CompareKeys(key, a, b);
    if (keys != 0) return keys > 0;
    return BothDated(a, b) && CompareDates(a, b) > 0;
}

}  // namespace

bool CFwVersion::IsEmpty() const {
    return Major == 0 && Minor == 0 && ByteRevision == 0 && WordRevision == 0 && Year == 0;
}

CWString CFwVersion::ToString() const {
    if (IsEmpty()) return CWString(L"Unknown");

    CWString version;
    if (Major != 0 || Minor != 0) {
        version.Format(VersionFormat, Major, Minor);
    } else if (ByteRevision != 0) {
        version.Format(L"%02X", ByteRevision);
    } else if (WordRevision != 0) {
        version.Format(L"%04X", WordRevision);
    }
    CWString date;
    if (Year != 0) {
        date.Format(L"%02d/%02d/%04d", Month, Day, Year);
    }

    if (version.IsEmpty()) return date;
    if (date.IsEmpty()) return version;
    return version + L" (" + date + L")";
}

uint32_t CompareFwVersions(const CFwVersion& imageVersion, const CFwVersion& deviceVersion) {
    const VersionKey key = ChooseKey(imageVersion, deviceVersion);
    if (IsLater(key, imageVersion, deviceVersion)) return FWVERSION_DEVICE_OLDER;
    if (IsLater(key, deviceVersion, imageVersion)) return FWVERSION_DEVICE_NEWER;
    // Neither is later, so the keys and any dates on both sides are equal;
    // without a key there is nothing to call the same.
    return key == VersionKey::None ? FWVERSION_NOT_COMPARABLE : FWVERSION_SAME;
}

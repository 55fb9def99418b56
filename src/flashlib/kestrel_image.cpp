#include "flashlib/kestrel_image.h"

#include <climits>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <new>

#include "foundation/debug_log.h"
#include "os/file.h"
#include "package/component_xml.h"
#include "platform/system_paths.h"

namespace {

// A decimal integer as "%d" scans it: optional blanks and sign, then
// digits. False when there are no digits.
bool ScanDecimal(const wchar_t** cursor, int32_t* value) {
    const wchar_t* p = *cursor;
    while (std::iswspace(*p)) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    if (*p < L'0' || *p > L'9') return false;
    int64_t number = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        // Saturate instead of overflowing on absurd texts.
        if (number <= INT32_MAX) number = number * 10 + (*p - L'0');
    }
    if (number > INT32_MAX) number = INT32_MAX;
    *value = static_cast<int32_t>(negative ? -number : number);
    *cursor = p;
    return true;
}

}  // namespace

CKestrelImage::CKestrelImage() {
    DebugLog("CKestrelImage::CKestrelImage()\n");
    m_Version.VersionFormat = L"%d.%d";
}

CKestrelImage::~CKestrelImage() { DebugLog("CKestrelImage::~CKestrelImage()\n"); }

bool CKestrelImage::Initialize() { return InitializeFrom(GetModuleDirectory()); }

bool CKestrelImage::InitializeFrom(const CWString& directory) {
    DebugLog("CKestrelImage::Initialize()\n");
    m_FileName = CComponentXML::FindPackageFile(directory, KESTREL_IMAGE_PATTERN);
    if (m_FileName.IsEmpty()) {
        SetError(CWString(L"Can't find firmware image file (") + KESTREL_IMAGE_PATTERN + L")");
        return false;
    }
    if (!LoadImage()) {
        SetError(CWString(L"Can't read firmware image file (") + m_FileName + L")");
        return false;
    }
    return true;
}

bool CKestrelImage::LoadImage() {
    DebugLog("CKestrelImage::LoadImage()\n");
    os::CFile file;
    if (!file.Open(m_FileName.GetBuffer(), os::FileMode::ReadBinary)) return false;
    int64_t size = 0;
    // The length is kept in 32 bits; a larger file cannot be an image.
    if (!file.GetSize(&size) || size < 0 || size > INT32_MAX) return false;

    // One byte more than the file so that an empty file has a buffer too.
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
    if (!data) return false;
    if (file.Read(data.get(), static_cast<size_t>(size)) != static_cast<size_t>(size)) {
        m_pData.reset();
        m_Size = 0;
        return false;
    }
    m_pData = std::move(data);
    m_Size = static_cast<int32_t>(size);
    return true;
}

void CKestrelImage::SetImageVersion(const CWString& text) {
    m_Version.Major = 0;
    m_Version.Minor = 0;
    const wchar_t* cursor = text.GetBuffer();
    if (ScanDecimal(&cursor, &m_Version.Major) && *cursor == L'.') {
        ++cursor;
        ScanDecimal(&cursor, &m_Version.Minor);
    }
    DebugLog("CKestrelImage::SetImageVersion: Version = %s\n", m_Version.ToString().GetNarrow());
}

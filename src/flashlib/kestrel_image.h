// CKestrelImage: the power controller's firmware image, the Intel HEX file
// beside the host program held as its raw text. Its version is the
// package's, not the file's.
#pragma once

#include "flashlib/fw_image.h"
#include "foundation/wide_string.h"

// The image file looked for in the host program's directory.
constexpr const wchar_t* KESTREL_IMAGE_PATTERN = L"*.hex";

class CKestrelImage : public CFwImage {
public:
    CKestrelImage();
    ~CKestrelImage() override;

    // Finds and loads the first image file in the host program's directory.
    bool Initialize() override;
    // The same in the given directory.
    bool InitializeFrom(const CWString& directory);
    // Reads m_FileName whole into m_pData.
    bool LoadImage();
    // Major and minor from the leading "%d.%d" of the text; what is not
    // there stays 0.
    void SetImageVersion(const CWString& text);

    CWString m_FileName;
};

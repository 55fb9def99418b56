// CFwImage: a firmware image that a flash engine applies: the raw file in
// memory, which systems it is meant for, and its version.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/fw_version.h"
#include "foundation/wide_string.h"

class CFwImage {
public:
    CFwImage();
    virtual ~CFwImage();
    CFwImage(const CFwImage&) = delete;
    CFwImage& operator=(const CFwImage&) = delete;

    virtual bool Initialize() = 0;

    // Stores the text as the last error; logs it unless it is empty.
    void SetError(const CWString& text);

    int32_t m_Size;
    std::unique_ptr<uint8_t[]> m_pData;
    CWString m_ImageId;  // "ALL" or the system id it is meant for
    CFwVersion m_Version;
    CWString m_ErrorString;
};

// CFwFlash: a flash engine. It decides whether its image may be applied to
// the device on this system and applies it; the user-facing reason for the
// last failure is in m_ErrorString.
#pragma once

#include <cstdint>
#include <memory>

#include "flashlib/fw_image.h"
#include "foundation/fw_version.h"
#include "foundation/wide_string.h"

class CFwFlash {
public:
    CFwFlash();
    virtual ~CFwFlash();
    CFwFlash(const CFwFlash&) = delete;
    CFwFlash& operator=(const CFwFlash&) = delete;

    virtual bool Initialize() = 0;
    // The image is meant for this system.
    virtual bool IsCompatible();
    virtual bool DoFlash() = 0;

    // Stores the text as the last error; logs it unless it is empty.
    void SetError(const CWString& text);
    // The device's version against the image's (an empty one without image):
    // one of the FWVERSION_ results.
    uint32_t CompareVersions() const;

    std::unique_ptr<CFwImage> m_pImage;
    CWString m_SystemId;
    CWString m_ProductName;
    CFwVersion m_CurrentVersion;
    CWString m_ErrorString;
};

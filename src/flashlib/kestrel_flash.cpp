// CKestrelFlash: construction, Initialize and the controller's setup.
#include "flashlib/kestrel_flash.h"

#include <cwchar>
#include <new>

#include "channel/channel_interface.h"
#include "flashlib/kestrel_image.h"
#include "foundation/debug_log.h"
#include "foundation/ini_file.h"
#include "platform/system_info.h"
#include "powermicro/power_micro.h"

namespace {

constexpr const wchar_t* MESSAGE_CONFIGURATION = L"Unable to load configuration file (firmware.ini).";
constexpr const wchar_t* MESSAGE_OUT_OF_MEMORY = L"Out of memory.";
constexpr const wchar_t* MESSAGE_NO_CONTROLLER =
    L"Unable to communicate with the Power Management Controller.  You may be able to correct this problem by "
    L"cycling power.  You must physically disconnect all power, not just press the power button.  If this is a "
    L"blade server, you must remove and reinsert the blade.";
constexpr const wchar_t* MESSAGE_UPDATE_NOT_ALLOWED =
    L"The Power Management Controller on this system does not support firmware updates.";
constexpr const wchar_t* MESSAGE_WRONG_FAMILY = L"This firmware image is not intended for this controller type";
constexpr const wchar_t* MESSAGE_INVALID_IMAGE = L"The firmware image (.hex file) is invalid or damaged.";

}  // namespace

CKestrelFlash::CKestrelFlash() : m_Ready(0), m_BootLoaderMode(0), m_ControllerType(0) {
    DebugLog("CKestrelFlash::CKestrelFlash()\n");
    m_CurrentVersion.VersionFormat = L"%d.%d";
}

CKestrelFlash::~CKestrelFlash() {
    DebugLog("CKestrelFlash::~CKestrelFlash()\n");
    m_pPowerMicro.reset();
    m_pChannel.reset();
    m_pIniFile.reset();
}

bool CKestrelFlash::IsCompatible() {
    return m_Ready != 0;
}

bool CKestrelFlash::CheckChannelStatus(uint32_t status) {
    switch (status) {
    case CHANNEL_STATUS_READY:
        return true;
    case CHANNEL_STATUS_NO_DEVICE:
        SetError(L"This system does not appear to have an Orla management processor.");
        return false;
    case CHANNEL_STATUS_NO_DRIVER:
        SetError(L"You must install the Orla Channel Interface driver to use this component.");
        return false;
    default:
        SetError(L"Unable to communicate with the Orla management processor!");
        return false;
    }
}

bool CKestrelFlash::ReadLocation(const wchar_t* key, uint32_t* value) const {
    CWString text = m_pIniFile->GetValue(m_SystemSection.GetBuffer(), key);
    if (text.IsEmpty()) {
        text = m_pIniFile->GetValue(L"default", key);
    }
    if (text.IsEmpty()) return false;
    // Base from the text: 0x hexadecimal, a leading 0 octal, else decimal.
    *value = static_cast<uint32_t>(std::wcstoul(text.GetBuffer(), nullptr, 0));
    return true;
}

bool CKestrelFlash::InitPowerMicro() {
    DebugLog("CKestrelFlash::InitPowerMicro()\n");
    uint32_t value = 0;
    if (ReadLocation(L"bus", &value)) {
        m_pPowerMicro->SetBus(static_cast<int32_t>(value));
    }
    if (ReadLocation(L"address", &value)) {
        m_pPowerMicro->SetAddress(static_cast<int32_t>(value));
    }
    if (!m_pPowerMicro->SetControllerType(m_ControllerType)) {
        DebugLog("CKestrelFlash::InitPowerMicro: SetController failed\n");
        return false;
    }
    return true;
}

bool CKestrelFlash::GetCurrentFirmwareVersion() {
    DebugLog("CKestrelFlash::GetCurrentFirmwareVersion()\n");
    bool bootLoader = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!m_pPowerMicro->GetVersion(&bootLoader, &major, &minor)) {
        DebugLog("CKestrelFlash::GetCurrentFirmwareVersion: GetVersion failed\n");
        return false;
    }
    m_CurrentVersion.Major = static_cast<int32_t>(major);
    m_CurrentVersion.Minor = static_cast<int32_t>(minor);
    if (bootLoader) {
        DebugLog("CKestrelFlash::GetCurrentFirmwareVersion: In boot loader mode\n");
        m_CurrentVersion.Major = 0;
        m_CurrentVersion.Minor = 0;
        m_BootLoaderMode = 1;
    }
    return true;
}

bool CKestrelFlash::Initialize() {
    DebugLog("CKestrelFlash::Initialize()\n");
    m_Ready = 0;
    m_SystemId = GetSystemRomFamily();
    m_ProductName = GetSystemProductName();

    if (!LoadIniFile()) {
        SetError(MESSAGE_CONFIGURATION);
        return false;
    }
    // Not listed: the update does not apply here, which is no error.
    if (!CheckSystem()) return true;

    m_pChannel.reset(new (std::nothrow) CChannelInterface());
    if (!m_pChannel) {
        SetError(MESSAGE_OUT_OF_MEMORY);
        return false;
    }
    if (!CheckChannelStatus(m_pChannel->GetChannelStatus())) return false;
    if (!CheckOrlaFirmware()) return false;

    m_pPowerMicro.reset(new (std::nothrow) CPowerMicro(*m_pChannel));
    if (!m_pPowerMicro) {
        SetError(MESSAGE_OUT_OF_MEMORY);
        return false;
    }
    if (!InitPowerMicro() || !GetCurrentFirmwareVersion()) {
        SetError(MESSAGE_NO_CONTROLLER);
        return false;
    }
    if (!CheckIfUpdateAllowed()) {
        SetError(MESSAGE_UPDATE_NOT_ALLOWED);
        return true;
    }
    if (m_pPowerMicro->ReadControllerType() != m_ControllerType) {
        SetError(MESSAGE_WRONG_FAMILY);
        return false;
    }

    CKestrelImage* image = new (std::nothrow) CKestrelImage();
    if (image == nullptr) {
        SetError(MESSAGE_OUT_OF_MEMORY);
        return false;
    }
    m_pImage.reset(image);
    if (!image->Initialize()) {
        // The image has logged its own error; this one is the engine's copy.
        SetError(image->m_ErrorString);
        return false;
    }
    if (!ValidateFirmwareImage()) {
        SetError(MESSAGE_INVALID_IMAGE);
        return false;
    }
    m_Ready = 1;
    return true;
}

bool CKestrelFlash::ValidateFirmwareImage() {
    DebugLog("CKestrelFlash::ValidateFirmwareImage()\n");
    constexpr size_t kProgramSize = 65536;
    std::unique_ptr<uint8_t[]> program(new (std::nothrow) uint8_t[kProgramSize]);
    if (!program) {
        DebugLog("CKestrelFlash::ValidateFirmwareImage: Can't allocate binary image memory\n");
        return false;
    }
    return m_pPowerMicro->ExtractHex(reinterpret_cast<const char*>(m_pImage->m_pData.get()),
                                     static_cast<size_t>(m_pImage->m_Size), program.get(), kProgramSize);
}

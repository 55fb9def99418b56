// CKestrelFlash: construction, Initialize and the controller's setup.
#include "flashlib/kestrel_flash.h"

#include <cwchar>
#include <cwctype>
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
// Initialize sets this message but still returns true, so the component shows it as the reason the
// update is not needed, not as an initialisation failure.
constexpr const wchar_t* MESSAGE_UPDATE_NOT_ALLOWED =
    L"The Power Management Controller on this system does not support firmware updates.";
constexpr const wchar_t* MESSAGE_WRONG_FAMILY = L"This firmware image is not intended for this controller type";
constexpr const wchar_t* MESSAGE_INVALID_IMAGE = L"The firmware image (.hex file) is invalid or damaged.";

// A digit's value in bases up to 16, or 16 for anything else.
int32_t DigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    // 16 is no smaller than any base ParseByte uses, so any other character ends its digit loop.
    return 16;
}

// A bus or address as firmware.ini gives it: the base from the text (0x
// hexadecimal, a leading 0 octal, else decimal), read up to the first
// character that does not fit. False when it is not a byte: no digit, a
// sign, or above 255; cutting such a value to its low byte would reach
// another device.
bool ParseByte(const wchar_t* text, int32_t* value) {
    const wchar_t* p = text;
    while (std::iswspace(static_cast<wint_t>(*p))) ++p;
    // Only a plus sign is skipped; "-1" stops at the minus sign with no digits read, so it is
    // rejected.
    if (*p == L'+') ++p;
    int32_t base = 10;
    // "0x" counts as hexadecimal only when a hex digit follows it. For "0xg", p[2] gives 16, so
    // the text is read as octal: the digit '0' is read, 'x' stops the loop, and the result is 0.
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X') && DigitValue(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == L'0') {
        // The leading zero is not skipped, so it is read as a digit: "0" gives 0, "010" gives 8,
        // and "08" stops at '8' and gives 0.
        base = 8;
    }
    int32_t number = 0;
    bool digits = false;
    for (; DigitValue(*p) < base; ++p) {
        number = number * base + DigitValue(*p);
        // The check after every digit keeps number at most 255*16+15, so it cannot overflow. For
        // "256", the values run 2, 25, 256, and 256 is rejected; "0x100" is rejected at 256 in the
        // same way.
        if (number > 0xFF) return false;
        digits = true;
    }
    if (!digits) return false;
    *value = number;
    return true;
}

}  // namespace

CKestrelFlash::CKestrelFlash()
    : m_Ready(0),
      m_BootLoaderMode(0),
      m_ControllerType(0),
      m_ConfiguredBus(-1),
      m_ConfiguredAddress(-1),
      m_FirstPollMs(0) {
    DebugLog("CKestrelFlash::CKestrelFlash()\n");
    // Sets the format the current version is written with: major, then minor.
    m_CurrentVersion.VersionFormat = L"%d.%d";
}

CKestrelFlash::~CKestrelFlash() {
    DebugLog("CKestrelFlash::~CKestrelFlash()\n");
    m_pPowerMicro.reset();
    m_pChannel.reset();
    m_pIniFile.reset();
}

// Only a fully successful Initialize sets m_Ready; the base class's image-id comparison is not
// used here.
bool CKestrelFlash::IsCompatible() { return m_Ready != 0; }

// Any status other than ready, no device or no driver gets the generic communication message.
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

// Starting at -1 means a key missing from both sections leaves "none" and still succeeds.
bool CKestrelFlash::ReadLocation(const wchar_t* key, int32_t* value) const {
    *value = -1;
    // [default] is read only when the server's section has no value or an empty one; section keeps
    // the name of the section actually read, so the log names the right one.
    CWString section = m_SystemSection;
    CWString text = m_pIniFile->GetValue(section.GetBuffer(), key);
    if (text.IsEmpty()) {
        section = L"default";
        text = m_pIniFile->GetValue(section.GetBuffer(), key);
    }
    if (text.IsEmpty()) return true;
    if (!ParseByte(text.GetBuffer(), value)) {
        *value = -1;
        DebugLog("CKestrelFlash::ReadControllerLocation: Invalid [%s].%s (%s)\n", section.GetNarrow(),
                 CWString(key).GetNarrow(), text.GetNarrow());
        return false;
    }
    return true;
}

bool CKestrelFlash::ReadControllerLocation() {
    // The && means the address is not read once the bus is invalid; it then keeps its constructor
    // value of -1.
    return ReadLocation(L"bus", &m_ConfiguredBus) && ReadLocation(L"address", &m_ConfiguredAddress);
}

bool CKestrelFlash::InitPowerMicro() {
    DebugLog("CKestrelFlash::InitPowerMicro()\n");
    // A value of -1 leaves the controller object's bus unchanged; the same holds for the address
    // below.
    if (m_ConfiguredBus >= 0) {
        m_pPowerMicro->SetBus(m_ConfiguredBus);
    }
    if (m_ConfiguredAddress >= 0) {
        m_pPowerMicro->SetAddress(m_ConfiguredAddress);
    }
    if (m_FirstPollMs != 0) {
        m_pPowerMicro->SetFirstPollDelay(m_FirstPollMs);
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
    // In the boot loader, the version is reported as 0.0, and m_BootLoaderMode later makes DoFlash
    // skip saving settings and restore only settings kept by an earlier run.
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
    // Cleared first, so every early return leaves the engine not ready and IsCompatible false.
    m_Ready = 0;
    m_SystemId = GetSystemRomFamily();
    m_ProductName = GetSystemProductName();

    if (!LoadIniFile()) {
        SetError(MESSAGE_CONFIGURATION);
        return false;
    }
    // Not listed: the update does not apply here, which is no error.
    if (!CheckSystem()) return true;
    if (!ReadControllerLocation()) {
        SetError(MESSAGE_CONFIGURATION);
        return false;
    }

    m_pChannel.reset(new (std::nothrow) CChannelInterface());
    if (!m_pChannel) {
        SetError(MESSAGE_OUT_OF_MEMORY);
        return false;
    }
    // The channel must report ready, and the management processor's firmware must pass its check,
    // before the controller object is built on this channel.
    if (!CheckChannelStatus(m_pChannel->GetChannelStatus())) return false;
    if (!CheckOrlaFirmware()) return false;

    // The destructor deletes this object before the channel it is given.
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
    // The type the controller reports must equal the configured type; in boot loader mode this is
    // compared after SetControllerType has been sent in InitPowerMicro.
    if (m_pPowerMicro->ReadControllerType() != m_ControllerType) {
        SetError(MESSAGE_WRONG_FAMILY);
        return false;
    }

    CKestrelImage* image = new (std::nothrow) CKestrelImage();
    if (image == nullptr) {
        SetError(MESSAGE_OUT_OF_MEMORY);
        return false;
    }
    // m_pImage owns the image before its Initialize runs, so a failed image is freed together with
    // the engine.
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
    // m_Ready is set only here, after the controller, the type check and the image have all
    // passed.
    m_Ready = 1;
    return true;
}

bool CKestrelFlash::ValidateFirmwareImage() {
    DebugLog("CKestrelFlash::ValidateFirmwareImage()\n");
    constexpr size_t PROGRAM_SIZE = 65536;
    // A scratch buffer of 65536 bytes. Only whether ExtractHex succeeds is used; the extracted
    // bytes are discarded when the buffer goes out of scope.
    std::unique_ptr<uint8_t[]> program(new (std::nothrow) uint8_t[PROGRAM_SIZE]);
    if (!program) {
        DebugLog("CKestrelFlash::ValidateFirmwareImage: Can't allocate binary image memory\n");
        return false;
    }
    return m_pPowerMicro->ExtractHex(reinterpret_cast<const char*>(m_pImage->m_pData.get()),
                                     static_cast<size_t>(m_pImage->m_Size), program.get(), PROGRAM_SIZE);
}

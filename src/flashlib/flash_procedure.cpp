// CKestrelFlash::DoFlash: the update sequence. Whatever fails after the
// management processor's access was halted, the access is given back.
#include <exception>

#include "channel/channel_interface.h"
#include "flashlib/kestrel_flash.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "powermicro/power_micro.h"

namespace {

// The controller's version word holds major and minor in four bits each.
constexpr int32_t LARGEST_VERSION_PART = 15;

bool FitsVersionWord(int32_t part) { return part >= 0 && part <= LARGEST_VERSION_PART; }

}  // namespace

bool CKestrelFlash::DoFlash() {
    DebugLog("CKestrelFlash::DoFlash()\n");
    bool result = false;
    if (m_Ready != 0 && CheckChannelStatus(m_pChannel->VerifyFirmwareIsAlive())) {
        // What a step throws (std::bad_alloc) passes on to the worker's
        // boundary, but only after the access was given back.
        std::exception_ptr thrown;
        try {
            result = RunUpdateSteps();
        } catch (...) {
            LogCaughtException("CKestrelFlash::DoFlash");
            thrown = std::current_exception();
        }
        DebugLog("CKestrelFlash::DoFlash: Resuming Orla access to the PIC\n");
        if (!m_pPowerMicro->ResumeDevice()) {
            DebugLog("CKestrelFlash::DoFlash: Resume failed\n");
            // An earlier failure's message stays the one the user sees.
            if (result) {
                SetError(L"Unable to resume access to the Power Management Controller!");
                result = false;
            }
        }
        if (thrown) std::rethrow_exception(thrown);
    }
    DebugLog("CKestrelFlash::DoFlash: All done (Result = %s)\n", result ? "TRUE" : "FALSE");
    return result;
}

bool CKestrelFlash::RunUpdateSteps() {
    DebugLog("CKestrelFlash::DoFlash: Halting Orla access to the PIC\n");
    if (!m_pPowerMicro->HaltDevice()) {
        DebugLog("CKestrelFlash::DoFlash: Halt failed\n");
        SetError(L"Unable to halt access to the Power Management Controller!");
        return false;
    }
    // A controller in its boot loader has no settings to keep.
    if (m_BootLoaderMode == 0) {
        DebugLog("CKestrelFlash::DoFlash: Saving state\n");
        if (!m_pPowerMicro->SaveState()) {
            DebugLog("CKestrelFlash::DoFlash: SaveState failed\n");
            SetError(L"Unable to save current configuration!");
            return false;
        }
        KeepSettings();
    }
    DebugLog("CKestrelFlash::DoFlash: Unlocking PIC\n");
    if (!m_pPowerMicro->Unlock()) {
        DebugLog("CKestrelFlash::DoFlash: Unlock failed\n");
        SetError(L"Could not unlock the Power Management Controller!");
        return false;
    }
    DebugLog("CKestrelFlash::DoFlash: Flashing PIC\n");
    if (!m_pPowerMicro->FlashHex(reinterpret_cast<const char*>(m_pImage->m_pData.get()),
                                 static_cast<size_t>(m_pImage->m_Size))) {
        DebugLog("CKestrelFlash::DoFlash: Flash failed\n");
        SetError(L"Unable to flash the Power Management Controller!");
        return false;
    }
    DebugLog("CKestrelFlash::DoFlash: Resetting PIC\n");
    if (!m_pPowerMicro->Reset()) {
        DebugLog("CKestrelFlash::DoFlash: Reset failed\n");
        SetError(L"Unable to reset the Power Management Controller!");
        return false;
    }
    return RestoreSettings() && VerifyFirmware();
}

// The settings SaveState read come back; from the boot loader, those that an
// earlier run cut short kept for this controller, if it kept any.
bool CKestrelFlash::RestoreSettings() {
    if (m_BootLoaderMode != 0 && !TakeKeptSettings()) return true;
    DebugLog("CKestrelFlash::DoFlash: Restoring state\n");
    if (!m_pPowerMicro->RestoreState()) {
        DebugLog("CKestrelFlash::DoFlash: RestoreState failed\n");
        SetError(L"Unable to restore original configuration!");
        return false;
    }
    ForgetSettings();
    return true;
}

bool CKestrelFlash::VerifyFirmware() {
    bool bootLoader = false;
    uint32_t major = 0;
    uint32_t minor = 0;
    if (!m_pPowerMicro->GetVersion(&bootLoader, &major, &minor)) {
        DebugLog("CKestrelFlash::VerifyFirmware: Can't read the version\n");
        SetError(L"Unable to read the firmware version of the Power Management Controller after the update!");
        return false;
    }
    if (bootLoader) {
        DebugLog("CKestrelFlash::VerifyFirmware: Boot loader still running\n");
        SetError(L"The Power Management Controller still runs its boot loader after the update!");
        return false;
    }
    const CFwVersion& offered = m_pImage->m_Version;
    const CWString offeredText = offered.ToString();
    if (offered.IsEmpty()) {
        DebugLog("CKestrelFlash::VerifyFirmware: Version %u.%u, no offered version to compare\n",
                 static_cast<unsigned>(major), static_cast<unsigned>(minor));
        return true;
    }
    const bool majorFits = FitsVersionWord(offered.Major);
    const bool minorFits = FitsVersionWord(offered.Minor);
    if ((majorFits && static_cast<uint32_t>(offered.Major) != major) ||
        (minorFits && static_cast<uint32_t>(offered.Minor) != minor)) {
        DebugLog("CKestrelFlash::VerifyFirmware: Version %u.%u is not the offered %s\n", static_cast<unsigned>(major),
                 static_cast<unsigned>(minor), offeredText.GetNarrow());
        CWString message;
        message.Format(L"The Power Management Controller reports firmware version %u.%u after the update instead of "
                       L"version %s!",
                       static_cast<unsigned>(major), static_cast<unsigned>(minor), offeredText.GetBuffer());
        SetError(message);
        return false;
    }
    if (!majorFits || !minorFits) {
        // What the word cannot hold cannot be compared.
        DebugLog("CKestrelFlash::VerifyFirmware: Offered %s compared as far as the version word holds it\n",
                 offeredText.GetNarrow());
    }
    DebugLog("CKestrelFlash::VerifyFirmware: Running version %u.%u\n", static_cast<unsigned>(major),
             static_cast<unsigned>(minor));
    return true;
}

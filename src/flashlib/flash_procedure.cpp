// CKestrelFlash::DoFlash: the update sequence. Whatever fails after the
// management processor's access was halted, the access is given back.
#include "channel/channel_interface.h"
#include "flashlib/kestrel_flash.h"
#include "foundation/debug_log.h"
#include "powermicro/power_micro.h"

bool CKestrelFlash::DoFlash() {
    DebugLog("CKestrelFlash::DoFlash()\n");
    bool result = false;
    if (m_Ready != 0 && CheckChannelStatus(m_pChannel->VerifyFirmwareIsAlive())) {
        result = RunUpdateSteps();
        DebugLog("CKestrelFlash::DoFlash: Resuming Orla access to the PIC\n");
        if (!m_pPowerMicro->ResumeDevice()) {
            DebugLog("CKestrelFlash::DoFlash: Resume failed\n");
            // An earlier failure's message stays the one the user sees.
            if (result) {
                SetError(L"Unable to resume access to the Power Management Controller!");
                result = false;
            }
        }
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
    if (m_BootLoaderMode == 0) {
        DebugLog("CKestrelFlash::DoFlash: Restoring state\n");
        if (!m_pPowerMicro->RestoreState()) {
            DebugLog("CKestrelFlash::DoFlash: RestoreState failed\n");
            SetError(L"Unable to restore original configuration!");
            return false;
        }
    }
    return true;
}

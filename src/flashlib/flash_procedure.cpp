// CKestrelFlash::DoFlash: the update sequence. Whatever fails after the
// management processor's access was halted, the access is given back.
#include <exception>

#include "channel/channel_interface.h"
#include "flashlib/kestrel_flash.h"
#include "flashsteps/flash_steps.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "powermicro/power_micro.h"

namespace {

// The controller's version word holds major and minor in four bits each.
constexpr int32_t LARGEST_VERSION_PART = 15;

bool FitsVersionWord(int32_t part) { return part >= 0 && part <= LARGEST_VERSION_PART; }

void LogLine(const char* line) { DebugLog("%s\n", line); }

}  // namespace

bool CKestrelFlash::DoFlash() {
    LogLine(GetFlashStep(FlashStep::Checking).logLine);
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
        const FlashStepText& resuming = GetFlashStep(FlashStep::Resuming);
        LogLine(resuming.logLine);
        if (!m_pPowerMicro->ResumeDevice()) {
            LogLine(resuming.failureLine);
            // An earlier failure's message stays the one the user sees.
            if (result) {
                SetError(resuming.message);
                result = false;
            }
        }
        if (thrown) std::rethrow_exception(thrown);
    }
    LogLine(GetFlashStep(result ? FlashStep::Finished : FlashStep::Failed).logLine);
    return result;
}

// The table's steps from the halt to the restore, in its order; the first
// that fails ends them with its message.
bool CKestrelFlash::RunUpdateSteps() {
    for (size_t i = static_cast<size_t>(FlashStep::Halting); i <= static_cast<size_t>(FlashStep::RestoringSettings);
         ++i) {
        const FlashStepText& text = FLASH_STEPS[i];
        if (!IsStepNeeded(text.step)) continue;
        LogLine(text.logLine);
        if (!RunStep(text.step)) {
            LogLine(text.failureLine);
            SetError(text.message);
            return false;
        }
    }
    return VerifyFirmware();
}

// A controller in its boot loader has no settings to keep. Its settings come
// back only when an earlier run that was cut short kept them for it.
bool CKestrelFlash::IsStepNeeded(FlashStep step) {
    if (step == FlashStep::SavingSettings) return m_BootLoaderMode == 0;
    if (step == FlashStep::RestoringSettings) return m_BootLoaderMode == 0 || TakeKeptSettings();
    return true;
}

bool CKestrelFlash::RunStep(FlashStep step) {
    switch (step) {
        case FlashStep::Halting:
            return m_pPowerMicro->HaltDevice();
        case FlashStep::SavingSettings:
            if (!m_pPowerMicro->SaveState()) return false;
            KeepSettings();
            return true;
        case FlashStep::Unlocking:
            return m_pPowerMicro->Unlock();
        case FlashStep::Flashing:
            return m_pPowerMicro->FlashHex(reinterpret_cast<const char*>(m_pImage->m_pData.get()),
                                           static_cast<size_t>(m_pImage->m_Size));
        case FlashStep::Resetting:
            return m_pPowerMicro->Reset();
        case FlashStep::RestoringSettings:
            if (!m_pPowerMicro->RestoreState()) return false;
            ForgetSettings();
            return true;
        case FlashStep::Starting:
        case FlashStep::Checking:
        case FlashStep::Resuming:
        case FlashStep::Finished:
        case FlashStep::Failed:
            break;
    }
    // Not one of the steps RunUpdateSteps walks.
    return false;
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
        message.Format(
            L"The Power Management Controller reports firmware version %u.%u after the update instead of "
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

// CKestrelFlash: the controller's settings kept in a file while its update
// runs. A run cut short between the unlock and the restore leaves the
// controller with its settings at their defaults, in its boot loader or,
// cut after the reset, running the new firmware; the next run finds the
// file and puts the kept settings back after its reset.
#include "flashlib/kestrel_flash.h"
#include "flashlib/saved_settings_file.h"
#include "foundation/debug_log.h"
#include "platform/system_info.h"
#include "platform/system_paths.h"
#include "powermicro/power_micro.h"

CSettingsKey CKestrelFlash::MakeSettingsKey() const {
    CSettingsKey key;
    key.m_ProductName = m_ProductName;
    key.m_SerialNumber = GetSystemSerialNumber();
    key.m_Bus = m_pPowerMicro->GetBus();
    key.m_Address = m_pPowerMicro->GetAddress();
    key.m_ControllerType = m_ControllerType;
    return key;
}

void CKestrelFlash::KeepSettings() {
    // Settings kept for this controller are those of an update that did not
    // finish: the registers just read may hold the defaults of its
    // programming session, while the file holds what they were before.
    if (TakeKeptSettings()) {
        DebugLog("CKestrelFlash::KeepSettings: An unfinished update kept this controller's settings; they go back\n");
        return;
    }
    CSavedState state;
    if (!m_pPowerMicro->GetSavedState(&state)) return;
    CSavedSettingsFile file(GetSavedSettingsPath());
    // Without the file the update goes on as it always has; an older file
    // must not stand in for the settings just read.
    if (!file.Write(MakeSettingsKey(), state)) file.Remove();
}

bool CKestrelFlash::TakeKeptSettings() {
    CSavedState state;
    CSavedSettingsFile file(GetSavedSettingsPath());
    if (file.Read(MakeSettingsKey(), &state) != SETTINGSFILE_FOUND) return false;
    // A dual-mode controller shows which layout it uses only once its
    // firmware runs again.
    if (m_pPowerMicro->GetRegisterSet() == PWRMICRO_REGSET_BOOT_LOADER &&
        !m_pPowerMicro->SetControllerType(m_ControllerType)) {
        DebugLog("CKestrelFlash::TakeKeptSettings: Can't tell the controller's register set\n");
        return false;
    }
    return m_pPowerMicro->SetSavedState(state);
}

void CKestrelFlash::ForgetSettings() {
    CSavedSettingsFile file(GetSavedSettingsPath());
    file.Remove();
}

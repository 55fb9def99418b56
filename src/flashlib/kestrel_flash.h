// CKestrelFlash: the flash engine of the server's Power Management
// Controller. Initialize settles, without changing anything, whether the
// package's image fits this server and its controller; DoFlash then halts
// the management processor's access, saves the settings (also to a file,
// for a later run should this one be cut short), unlocks the controller,
// streams the image into it, resets it, puts the settings back, checks that
// the controller runs the offered firmware and gives the access back.
#pragma once

#include <cstdint>
#include <memory>

#include "flashlib/fw_flash.h"
#include "flashlib/saved_settings_file.h"
#include "flashsteps/flash_steps.h"
#include "foundation/wide_string.h"

class CChannelInterface;
class CIniFile;
class CPowerMicro;

// The configuration file beside the host program.
constexpr const wchar_t* KESTREL_INI_FILE = L"firmware.ini";

class CKestrelFlash : public CFwFlash {
public:
    CKestrelFlash();
    // Deletes the controller object, the channel (which removes a channel
    // driver it installed) and the configuration, in that order.
    ~CKestrelFlash() override;

    // True and ready, true and not applicable here (m_Ready clear), or
    // false with the reason in m_ErrorString.
    bool Initialize() override;
    bool IsCompatible() override;
    bool DoFlash() override;

    bool InitPowerMicro();
    bool GetCurrentFirmwareVersion();
    bool CheckChannelStatus(uint32_t status);

    // Eligibility.
    bool LoadIniFile();
    bool CheckSystem();
    bool CheckIfUpdateAllowed();
    // False with the user's message set when the management processor's
    // firmware cannot carry the update.
    bool CheckOrlaFirmware();
    bool ValidateFirmwareImage();

    std::unique_ptr<CIniFile> m_pIniFile;
    std::unique_ptr<CChannelInterface> m_pChannel;
    std::unique_ptr<CPowerMicro> m_pPowerMicro;
    uint32_t m_Ready;
    uint32_t m_BootLoaderMode;
    CWString m_SystemSection;
    uint32_t m_ControllerType;

private:
    // Reads bus and address of the server's section, else of [default],
    // into m_ConfiguredBus and m_ConfiguredAddress; false, logging the
    // value, when one of them is not a byte.
    bool ReadControllerLocation();
    bool ReadLocation(const wchar_t* key, int32_t* value) const;
    // [firmware].firstpoll into m_FirstPollMs; a value that is not a whole
    // number of milliseconds in range leaves the fixed poll pace.
    void ReadFirstPollDelay();
    // The steps of DoFlash between halting and resuming.
    bool RunUpdateSteps();
    bool IsStepNeeded(FlashStep step);
    bool RunStep(FlashStep step);
    // After the reset: the controller runs its firmware, at the version the
    // package offers as far as the controller's version word holds it.
    bool VerifyFirmware();

    // The settings file: which server and controller it is for, writing it
    // before the unlock, taking it up after a reset from the boot loader,
    // removing it once the settings are back.
    CSettingsKey MakeSettingsKey() const;
    void KeepSettings();
    bool TakeKeptSettings();
    void ForgetSettings();

    int32_t m_ConfiguredBus;  // -1: none in firmware.ini
    int32_t m_ConfiguredAddress;
    uint32_t m_FirstPollMs;  // 0: the fixed pause before every status poll of a record
};

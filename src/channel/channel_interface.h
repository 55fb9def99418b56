// CChannelInterface: the plug-in's link to the management processor. It
// finds the processor and its channel driver (installing the driver with
// infload when only the device is there), keeps one channel open, and runs
// SMIF commands over it: status, I2C transactions, halting and resuming the
// processor's own access to the power micro-controller.
#pragma once

#include <cstdint>

#include "channel/channel_client.h"
#include "foundation/fw_version.h"
#include "foundation/wide_string.h"

// GetChannelStatus.
constexpr uint32_t CHANNEL_STATUS_NO_DEVICE = 1;      // no management processor found
constexpr uint32_t CHANNEL_STATUS_NO_DRIVER = 2;      // the processor is there, its driver is not
constexpr uint32_t CHANNEL_STATUS_FIRMWARE_DEAD = 3;  // the processor does not answer
constexpr uint32_t CHANNEL_STATUS_READY = 4;          // channel open, firmware answering
constexpr uint32_t CHANNEL_STATUS_NO_CHANNEL = 5;     // the driver answered, no channel open

// The channel driver installer, run in an architecture subdirectory of the
// current directory.
constexpr const wchar_t* INFLOAD_PROGRAM = L"infload.exe";
constexpr const wchar_t* INFLOAD_INSTALL_COMMAND = L"infload MrxCiDrv.inf ";
constexpr const wchar_t* INFLOAD_REMOVE_COMMAND = L"infload /U ";

class CChannelInterface {
public:
    // Runs the whole presence check; the object is usable whatever it found.
    CChannelInterface();
    // Closes the channel and removes a driver this object installed.
    ~CChannelInterface();
    CChannelInterface(const CChannelInterface&) = delete;
    CChannelInterface& operator=(const CChannelInterface&) = delete;

    // SMIF commands.
    uint32_t Open();
    void Close();
    // 0, a channel status, or 42 for an error answer or a lost sequence.
    uint32_t SmifCommand(uint8_t* request, uint8_t* response, uint32_t responseCapacity, uint32_t timeLimitMs);
    bool UpdateORLAVersion();
    bool I2CTransaction(uint8_t bus, uint16_t address, const uint8_t* write, uint32_t writeCount, uint8_t* read,
                        uint32_t readCount);
    bool HaltDevice();
    bool ResumeDevice();

    // Driver presence.
    void CheckDriver();
    bool FindDevice();
    void InitChannelDriver();
    void TerminateChannelDriver();
    uint32_t VerifyFirmwareIsAlive();
    bool VerifySMIF();
    uint32_t GetChannelStatus() const;

    uint32_t GetGeneration() const { return m_Generation; }
    const CFwVersion& GetFirmwareVersion() const { return m_FirmwareVersion; }
    const CWString& GetDeviceHardwareId() const { return m_DeviceHardwareId; }

private:
    bool DeviceControl(const char* caller, uint16_t action, uint32_t parameter);
    // The installer runs in its architecture's subdirectory of the current
    // directory, with the stored hardware id after its command.
    bool EnterInstallerDirectory();
    void LeaveInstallerDirectory();
    uint32_t RunInstaller(const wchar_t* command);

    uint32_t m_FirmwareDead;
    uint32_t m_DriverFound;
    uint32_t m_DeviceFound;
    uint32_t m_DriverInstalled;
    CWString m_DeviceHardwareId;
    ChannelHandle m_Channel;
    uint16_t m_SequenceNumber;
    uint32_t m_Generation;
    CFwVersion m_FirmwareVersion;
};

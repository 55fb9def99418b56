// CChannelInterface: is the management processor there, is its channel
// driver loaded, does its firmware answer; installing and removing the
// driver with infload.
#include <string>

#include "channel/channel_interface.h"
#include "channel/channel_status.h"
#include "channel/hardware_ids.h"
#include "channel/smif.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "os/clock.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "platform/run_process.h"
#include "platform/wow64.h"

namespace {

// Instance ids are read up to 200 characters. The alive check gives the firmware one minute,
// pausing before each status command and between failed rounds.
constexpr uint32_t INSTANCE_ID_CAPACITY = 200;
constexpr uint32_t ALIVE_LIMIT_SECONDS = 60;
constexpr uint32_t ALIVE_CHECK_PAUSE_MS = 4000;
constexpr uint32_t ALIVE_RETRY_PAUSE_MS = 2000;

// A 64-bit process always uses the 64-bit package; a 32-bit one only on
// 64-bit Windows.
const wchar_t* InstallerSubdirectory() {
    // The pointer size settles a 64-bit build at compile time, so only a 32-bit build needs to ask
    // about WOW64.
    if (sizeof(void*) == 8) return L"amd64";
    return IsWow64() ? L"amd64" : L"i386";
}

}  // namespace

// A mode must be detected and the library prepared before CheckDriver opens a channel.
// InitChannelDriver then reads the flags CheckDriver set to decide whether to install.
CChannelInterface::CChannelInterface()
    : m_FirmwareDead(0),
      m_DriverFound(0),
      m_DeviceFound(0),
      m_DriverInstalled(0),
      m_Channel(nullptr),
      m_SequenceNumber(0),
      m_Generation(0) {
    DebugLog("CChannelInterface::CChannelInterface()\n");
    if (GetChannelDriverMode() == CHANNEL_MODE_NONE) DetectChannelDriver();
    ChannelLibraryInit();
    CheckDriver();
    InitChannelDriver();
}

CChannelInterface::~CChannelInterface() {
    DebugLog("CChannelInterface::~CChannelInterface()\n");
    Close();
    // Nothing may leave a destructor. Without memory to run infload the
    // driver this object installed stays installed.
    try {
        TerminateChannelDriver();
    } catch (...) {
        LogCaughtException("CChannelInterface::~CChannelInterface");
    }
    // The hardware id is emptied only after removal, because RunInstaller appends it to infload's
    // command.
    m_DeviceHardwareId.Empty();
}

// Only CHIF_DRIVER_NOT_LOADED counts as no driver; any other status, even a failed open, marks the
// driver found. A failed open, or a status command that fails, closes the channel and marks the
// firmware dead. On success the channel stays open.
void CChannelInterface::CheckDriver() {
    m_FirmwareDead = 0;
    m_DriverFound = 0;
    const uint32_t status = Open();
    if (status == CHIF_DRIVER_NOT_LOADED) {
        DebugLog("CChannelInterface::CheckDriver: No CHIF driver\n");
        return;
    }
    DebugLog("CChannelInterface::CheckDriver: CHIF driver found\n");
    m_DriverFound = 1;
    if (status == CHIF_SUCCESS && UpdateORLAVersion()) {
        DebugLog("CChannelInterface::CheckDriver: Orla is alive\n");
        return;
    }
    Close();
    DebugLog("CChannelInterface::CheckDriver: Orla is dead\n");
    m_FirmwareDead = 1;
}

// Walks the PCI devices until one matches, skipping any whose id cannot be read. Only the first
// ORLA_HARDWARE_ID_LENGTH characters of each instance id are compared with the known ids, and that
// prefix becomes the hardware id infload is given. A list that will not open finds nothing.
bool CChannelInterface::FindDevice() {
    m_DeviceFound = 0;
    os::CDeviceList devices;
    if (devices.Open(L"PCI") != 0) return false;
    for (uint32_t index = 0; !m_DeviceFound && devices.Exists(index); ++index) {
        std::wstring instanceId;
        if (devices.GetInstanceId(index, INSTANCE_ID_CAPACITY, &instanceId) != 0) continue;
        const std::wstring hardwareId =
            instanceId.size() >= ORLA_HARDWARE_ID_LENGTH ? instanceId.substr(0, ORLA_HARDWARE_ID_LENGTH) : L"";
        for (const wchar_t* known : ORLA_HARDWARE_IDS) {
            if (hardwareId != known) continue;
            DebugLog("CChannelInterface::FindDevice: Found %s\n", CWString(instanceId.c_str()).GetNarrow());
            m_DeviceHardwareId = hardwareId.c_str();
            m_DeviceFound = 1;
            break;
        }
    }
    if (!m_DeviceFound) DebugLog("CChannelInterface::FindDevice: Pollux not found\n");
    return m_DeviceFound != 0;
}

bool CChannelInterface::EnterInstallerDirectory() { return os::SetCurrentDirectory(InstallerSubdirectory()); }

void CChannelInterface::LeaveInstallerDirectory() { os::SetCurrentDirectory(L".."); }

uint32_t CChannelInterface::RunInstaller(const wchar_t* command) {
    return RunProcess(INFLOAD_PROGRAM, CWString(command) + m_DeviceHardwareId);
}

// Installs only when no driver answered, the firmware was not found dead, and a known device is
// present. After a successful install the check runs again against the new driver. A failed
// install leaves m_DriverInstalled at 0, so the destructor removes nothing.
void CChannelInterface::InitChannelDriver() {
    if (m_DriverFound || m_FirmwareDead || !FindDevice()) return;
    DebugLog("CChannelInterface::InitChannelDriver: Installing driver\n");
    if (!EnterInstallerDirectory()) return;
    if (RunInstaller(INFLOAD_INSTALL_COMMAND) == 0) {
        m_DriverInstalled = 1;
        // No mode was found while the driver was missing.
        DetectChannelDriver();
        ChannelLibraryInit();
        CheckDriver();
    }
    LeaveInstallerDirectory();
}

// The flag is cleared even when the directory cannot be entered, so removal is attempted only
// once.
void CChannelInterface::TerminateChannelDriver() {
    if (!m_DriverInstalled) return;
    DebugLog("CChannelInterface::TerminateChannelDriver: Removing driver\n");
    if (EnterInstallerDirectory()) {
        RunInstaller(INFLOAD_REMOVE_COMMAND);
        LeaveInstallerDirectory();
    }
    m_DriverInstalled = 0;
}

bool CChannelInterface::VerifySMIF() {
    if (m_Channel == nullptr) {
        DebugLog("CChannelInterface::VerifySMIF: Channel not available\n");
        return false;
    }
    uint8_t request[SMIF_GET_STATUS_REQUEST_SIZE];
    uint8_t response[SMIF_GET_STATUS_RESPONSE_SIZE];
    SmifInitRequest(request, sizeof request, SMIFCMD_GET_STATUS);
    if (SmifCommand(request, response, sizeof response, SMIF_TIME_LIMIT_MS) != CHIF_SUCCESS) {
        DebugLog("CChannelInterface::VerifySMIF: SMIFCMD_GET_STATUS failed\n");
        return false;
    }
    return true;
}

// Each round opens a channel, pauses, sends a status command, pauses again and reads the version;
// a failed round closes the channel and pauses before the next. A missing driver ends at once with
// GetChannelStatus's answer, and success returns with the channel open.
uint32_t CChannelInterface::VerifyFirmwareIsAlive() {
    m_FirmwareDead = 0;
    m_DriverFound = 0;
    // Elapsed time as a tick difference, so a wrap of the tick count
    // during the minute does not end it.
    const uint32_t start = os::GetTickCount();
    for (;;) {
        // A start of 0xFFFFF000 and a current count of 0x00000800 differ by 0x1800, which is 6144
        // ms and counts as 6 seconds.
        if ((os::GetTickCount() - start) / 1000 >= ALIVE_LIMIT_SECONDS) {
            DebugLog("CChannelInterface::VerifyFirmwareIsAlive: Orla is dead\n");
            m_FirmwareDead = 1;
            return CHANNEL_STATUS_FIRMWARE_DEAD;
        }
        const uint32_t status = Open();
        if (status == CHIF_DRIVER_NOT_LOADED) {
            DebugLog("CChannelInterface::VerifyFirmwareIsAlive: No CHIF driver\n");
            return GetChannelStatus();
        }
        m_DriverFound = 1;
        if (status != CHIF_SUCCESS) {
            DebugLog("CChannelInterface::VerifyFirmwareIsAlive: Can't open channel\n");
        } else {
            DebugLog("CChannelInterface::VerifyFirmwareIsAlive: Checking Orla\n");
            os::Sleep(ALIVE_CHECK_PAUSE_MS);
            if (VerifySMIF()) {
                DebugLog("CChannelInterface::VerifyFirmwareIsAlive: Checking Orla\n");
                os::Sleep(ALIVE_CHECK_PAUSE_MS);
                if (UpdateORLAVersion()) {
                    DebugLog("CChannelInterface::VerifyFirmwareIsAlive: Orla is alive\n");
                    return GetChannelStatus();
                }
            }
        }
        Close();
        os::Sleep(ALIVE_RETRY_PAUSE_MS);
    }
}

// Checked in order, so a firmware found dead outranks an open channel, and a found driver outranks
// a found device.
uint32_t CChannelInterface::GetChannelStatus() const {
    if (m_FirmwareDead) return CHANNEL_STATUS_FIRMWARE_DEAD;
    if (m_Channel != nullptr) return CHANNEL_STATUS_READY;
    if (m_DriverFound) return CHANNEL_STATUS_NO_CHANNEL;
    if (m_DeviceFound) return CHANNEL_STATUS_NO_DRIVER;
    return CHANNEL_STATUS_NO_DEVICE;
}

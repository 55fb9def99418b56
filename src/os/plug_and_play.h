// Plug-and-play devices: the present devices with their instance ids, a
// driver installed from an INF for the devices that carry a hardware id, and
// a device removed again. SetupAPI, newdev and the configuration manager on
// Windows; the simulated server's machine on POSIX. Results are Windows
// error codes (SetupAPI's own ones included, such as 0xE000020B).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/process.h"  // WIN_ERROR_NO_MORE_ITEMS

namespace os {

constexpr uint32_t WIN_ERROR_SUCCESS_REBOOT_REQUIRED = 3010;
constexpr uint32_t WIN_ERROR_NO_SUCH_DEVINST = 0xE000020B;

constexpr uint32_t INSTALL_FLAG_FORCE = 0x00000001;
constexpr uint32_t INSTALL_FLAG_NON_INTERACTIVE = 0x00000004;

struct DeviceListState;  // the backend's own

// A set of present devices (SetupDiGetClassDevsW with DIGCF_PRESENT |
// DIGCF_ALLCLASSES), destroyed with the object. Devices are addressed by
// their index in enumeration order.
class CDeviceList {
public:
    CDeviceList();
    ~CDeviceList();
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;

    // Enumerator such as L"PCI", or null for every enumerator. 0 or the error.
    uint32_t Open(const wchar_t* enumerator);

    // SetupDiEnumDeviceInfo: false past the last device.
    bool Exists(uint32_t index);

    // CM_Get_Device_IDW into a buffer of `capacity` characters.
    uint32_t GetInstanceId(uint32_t index, uint32_t capacity, std::wstring* id);
    // SPDRP_SERVICE into a buffer of `capacityBytes` bytes.
    uint32_t GetServiceName(uint32_t index, uint32_t capacityBytes, std::wstring* service);
    // "InfPath" of the driver key (DICS_FLAG_GLOBAL, DIREG_DRV, KEY_ALL_ACCESS);
    // an empty text when the key or value is missing.
    void GetDriverInfPath(uint32_t index, uint32_t capacityBytes, std::wstring* infPath);
    // DIF_REMOVE with scope DI_REMOVEDEVICE_GLOBAL and profile 0, then the
    // device install parameters: *needRestart when they ask for a restart.
    uint32_t RemoveDevice(uint32_t index, bool* needRestart);

private:
    std::unique_ptr<DeviceListState> m_pState;
};

// CM_Locate_DevNodeW then CM_Get_Parent. False when either fails.
bool GetParentDeviceNode(const wchar_t* instanceId, uint32_t* parent);
// CM_Reenumerate_DevNode without flags. False on failure.
bool ReenumerateDeviceNode(uint32_t node);

// UpdateDriverForPlugAndPlayDevicesW without a parent window. 0 or the error;
// *rebootRequired as the call reports it.
uint32_t UpdateDriverForPlugAndPlayDevices(const wchar_t* hardwareId, const wchar_t* infPath, uint32_t flags,
                                           bool* rebootRequired);

// SetupUninstallOEMInfW looked up at run time in the loaded setupapi.dll.
// False when the function is missing (*available false) or the uninstall
// failed.
bool UninstallOemInf(const wchar_t* infName, bool* available);

}  // namespace os

/*
 * Enumerates present devices through SetupAPI, reads each one's instance id, service name and
 * driver INF path, and removes devices. It also wraps a few configuration manager and driver
 * update calls. CDeviceList::Open fills a device information set owned by DeviceListState, and
 * every other member addresses a device by its index in that set, failing while no Open has
 * succeeded. Results come back as Windows error codes or bools, and strings come back through
 * out-pointers that are cleared first.
 */
#include "os/plug_and_play.h"

#include <cwchar>
#include <vector>

#include "os/process.h"
#include "os/win32/handle.h"
#include "os/win32/setup_api.h"

namespace os {

// INVALID_HANDLE_VALUE means no set, so a failed SetupDiGetClassDevsW result is never destroyed.
struct DeviceListState {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    ~DeviceListState() {
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
    }
};

namespace {

// False past the last device or when no list is open. cbSize must be set before
// SetupDiEnumDeviceInfo accepts the structure.
bool DeviceAt(DeviceListState* state, uint32_t index, SP_DEVINFO_DATA* data) {
    if (state == nullptr) return false;
    ZeroMemory(data, sizeof *data);
    data->cbSize = sizeof *data;
    return SetupDiEnumDeviceInfo(state->set, index, data) != FALSE;
}

// Text from a buffer that may lack its terminator.
std::wstring TextOf(const wchar_t* buffer, size_t capacity) { return std::wstring(buffer, wcsnlen(buffer, capacity)); }

}  // namespace

CDeviceList::CDeviceList() = default;
CDeviceList::~CDeviceList() = default;

uint32_t CDeviceList::Open(const wchar_t* enumerator) {
    // The earlier list is dropped first, so after a failed Open every other member fails.
    m_pState.reset();
    std::unique_ptr<DeviceListState> state(new (std::nothrow) DeviceListState);
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    // A null class with DIGCF_ALLCLASSES lists devices of every setup class. A non-null enumerator
    // limits the list to that enumerator's devices.
    state->set = SetupDiGetClassDevsW(nullptr, enumerator, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    // The state is freed on return, and its destructor skips the invalid handle.
    if (state->set == INVALID_HANDLE_VALUE) return GetLastError();
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

bool CDeviceList::Exists(uint32_t index) {
    SP_DEVINFO_DATA data;
    return DeviceAt(m_pState.get(), index, &data);
}

uint32_t CDeviceList::GetInstanceId(uint32_t index, uint32_t capacity, std::wstring* id) {
    if (id != nullptr) id->clear();
    SP_DEVINFO_DATA data;
    if (id == nullptr || !DeviceAt(m_pState.get(), index, &data)) return WIN_ERROR_INVALID_PARAMETER;
    if (capacity == 0) return WIN_ERROR_INSUFFICIENT_BUFFER;
    // capacity counts wide characters, terminator included.
    std::vector<wchar_t> buffer(capacity, L'\0');
    CONFIGRET result = CM_Get_Device_IDW(data.DevInst, buffer.data(), capacity, 0);
    if (result == CR_BUFFER_SMALL) return WIN_ERROR_INSUFFICIENT_BUFFER;
    if (result != CR_SUCCESS) return WIN_ERROR_INVALID_DATA;
    // An id that fills the buffer exactly comes back without its terminator.
    std::wstring text = TextOf(buffer.data(), buffer.size());
    // For example, capacity 4 and a 4-character id leave no terminator, so wcsnlen gives 4, which
    // is not below 4, and the id is reported as too small rather than cut.
    if (text.size() >= capacity) return WIN_ERROR_INSUFFICIENT_BUFFER;
    *id = text;
    return WIN_ERROR_SUCCESS;
}

uint32_t CDeviceList::GetServiceName(uint32_t index, uint32_t capacityBytes, std::wstring* service) {
    if (service != nullptr) service->clear();
    SP_DEVINFO_DATA data;
    if (service == nullptr || !DeviceAt(m_pState.get(), index, &data)) return WIN_ERROR_INVALID_PARAMETER;
    // The buffer always has room beyond capacityBytes. For example, 100 bytes gives 51 characters,
    // so the text stays bounded even when the property fills all it was given.
    std::vector<wchar_t> buffer(capacityBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(m_pState->set, &data, SPDRP_SERVICE, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), capacityBytes, nullptr)) {
        // A property longer than capacityBytes comes back here as ERROR_INSUFFICIENT_BUFFER.
        return GetLastError();
    }
    *service = TextOf(buffer.data(), buffer.size());
    return WIN_ERROR_SUCCESS;
}

// Every failure leaves infPath empty, and no code tells which step failed.
void CDeviceList::GetDriverInfPath(uint32_t index, uint32_t capacityBytes, std::wstring* infPath) {
    if (infPath == nullptr) return;
    infPath->clear();
    SP_DEVINFO_DATA data;
    if (!DeviceAt(m_pState.get(), index, &data)) return;
    // DIREG_DRV opens the device's driver key, whose InfPath value names the INF the driver was
    // installed from. The key closes when key goes out of scope.
    win32::CRegistryKey key(SetupDiOpenDevRegKey(m_pState->set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS));
    if (!key.IsValid()) return;
    std::vector<wchar_t> buffer(capacityBytes / sizeof(wchar_t) + 1, L'\0');
    DWORD type = 0;
    // size is in bytes and the call updates it. A value longer than capacityBytes makes the query
    // fail, which leaves the result empty.
    DWORD size = capacityBytes;
    if (RegQueryValueExW(key.Get(), L"InfPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return;
    }
    *infPath = TextOf(buffer.data(), buffer.size());
}

uint32_t CDeviceList::RemoveDevice(uint32_t index, bool* needRestart) {
    // Set first so that needRestart reads false after any failure.
    if (needRestart != nullptr) *needRestart = false;
    SP_DEVINFO_DATA data;
    if (!DeviceAt(m_pState.get(), index, &data)) return WIN_ERROR_INVALID_PARAMETER;
    SP_REMOVEDEVICE_PARAMS remove;
    ZeroMemory(&remove, sizeof remove);
    remove.ClassInstallHeader.cbSize = sizeof remove.ClassInstallHeader;
    remove.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    // A global removal covers every hardware profile, so HwProfile is not used.
    remove.Scope = DI_REMOVEDEVICE_GLOBAL;
    remove.HwProfile = 0;
    // A call that fails without saying why (Wine's class-install parameters
    // are such a stub) must not pass for success through a stale error.
    SetLastError(ERROR_SUCCESS);
    // The removal parameters have to be attached to the device before the class installer runs
    // DIF_REMOVE with them.
    if (!SetupDiSetClassInstallParamsW(m_pState->set, &data, &remove.ClassInstallHeader, sizeof remove) ||
        !SetupDiCallClassInstaller(DIF_REMOVE, m_pState->set, &data)) {
        DWORD error = GetLastError();
        return error != ERROR_SUCCESS ? error : WIN_ERROR_GEN_FAILURE;
    }
    SP_DEVINSTALL_PARAMS_W install;
    ZeroMemory(&install, sizeof install);
    install.cbSize = sizeof install;
    // Read after the removal, since the class installer sets the restart and reboot flags there.
    if (!SetupDiGetDeviceInstallParamsW(m_pState->set, &data, &install)) return GetLastError();
    if (needRestart != nullptr) *needRestart = (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)) != 0;
    return WIN_ERROR_SUCCESS;
}

// Gives the device node of instanceId's parent. False if the node or its parent cannot be found.
bool GetParentDeviceNode(const wchar_t* instanceId, uint32_t* parent) {
    if (instanceId == nullptr || parent == nullptr) return false;
    DEVINST node = 0;
    DEVINST above = 0;
    if (CM_Locate_DevNodeW(&node, const_cast<DEVINSTID_W>(instanceId), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS ||
        CM_Get_Parent(&above, node, 0) != CR_SUCCESS) {
        return false;
    }
    *parent = above;
    return true;
}

// Has the configuration manager enumerate the node's children again, for example on a parent node
// from GetParentDeviceNode.
bool ReenumerateDeviceNode(uint32_t node) { return CM_Reenumerate_DevNode(node, 0) == CR_SUCCESS; }

uint32_t UpdateDriverForPlugAndPlayDevices(const wchar_t* hardwareId, const wchar_t* infPath, uint32_t flags,
                                           bool* rebootRequired) {
    if (rebootRequired != nullptr) *rebootRequired = false;
    if (hardwareId == nullptr || infPath == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    BOOL reboot = FALSE;
    // A null window means the update has no owner window for any prompt.
    if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, hardwareId, infPath, flags, &reboot)) return GetLastError();
    if (rebootRequired != nullptr) *rebootRequired = reboot != FALSE;
    return WIN_ERROR_SUCCESS;
}

// available tells the caller whether the system offers the call at all, so a plain failure can be
// told apart from an unsupported system.
bool UninstallOemInf(const wchar_t* infName, bool* available) {
    if (available != nullptr) *available = false;
    // Older systems lack it: looked up rather than linked.
    using UninstallFunction = BOOL(WINAPI*)(PCWSTR, DWORD, PVOID);
    // GetModuleHandleW finds setupapi.dll only if it is already loaded, which it is here because
    // this file calls SetupAPI directly.
    HMODULE setupApi = GetModuleHandleW(L"setupapi.dll");
    FARPROC found = setupApi != nullptr ? GetProcAddress(setupApi, "SetupUninstallOEMInfW") : nullptr;
    if (found == nullptr) return false;
    if (available != nullptr) *available = true;
    if (infName == nullptr) return false;
    UninstallFunction uninstall = reinterpret_cast<UninstallFunction>(reinterpret_cast<void*>(found));
    // With flags 0, an INF still in use by a device is not removed.
    return uninstall(infName, 0, nullptr) != FALSE;
}

}  // namespace os

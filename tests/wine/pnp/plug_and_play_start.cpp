// kestrel-pnp-start.dll: a device co-installer that stands in, under Wine,
// for what the Windows plug-and-play manager does around a driver
// installation. Windows starts the function driver of a present device as
// soon as its driver is installed, and unloads it when the device is
// removed; Wine installs the service and copies the driver but starts
// nothing. Registered for the System setup class, this co-installer starts
// the device's service once its installation is finished and stops it when
// the device is removed, so that infload's installation and removal see
// what they would see on Windows.
#include <windows.h>
#include <setupapi.h>

#include <string>

namespace {

std::wstring DeviceService(HDEVINFO set, SP_DEVINFO_DATA* device) {
    wchar_t service[260] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(service),
                                           sizeof service - sizeof(wchar_t), nullptr)) {
        return std::wstring();
    }
    return service;
}

// Starts or stops the service and waits (up to 10 s) until it runs or has
// stopped. A driver that does not start leaves the installation standing,
// as on Windows: the device then simply has no running driver.
void DriveService(const std::wstring& name, bool start) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        SERVICE_STATUS status = {};
        bool asked = start ? StartServiceW(service, 0, nullptr) != FALSE
                           : ControlService(service, SERVICE_CONTROL_STOP, &status) != FALSE;
        const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        for (int poll = 0; asked && poll < 200; ++poll) {
            if (!QueryServiceStatus(service, &status) || status.dwCurrentState == wanted) break;
            Sleep(50);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

}  // namespace

extern "C" __declspec(dllexport) DWORD WINAPI
    CoInstaller(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* device, COINSTALLER_CONTEXT_DATA* context) {
    if (device == nullptr) return context->InstallResult;
    // Wine calls no co-installer back for post-processing, so the start
    // hangs on the last step of an installation and the stop on the removal
    // request itself, before the device goes.
    if (function == DIF_NEWDEVICEWIZARD_FINISHINSTALL) {
        std::wstring service = DeviceService(set, device);
        if (!service.empty()) DriveService(service, true);
    } else if (function == DIF_REMOVE) {
        std::wstring service = DeviceService(set, device);
        if (!service.empty()) DriveService(service, false);
    }
    return context->InstallResult;
}

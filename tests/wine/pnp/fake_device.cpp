// kestrel-fake-device: makes a PCI device present (or gone) for the
// plug-and-play code under test, which finds the management processor by
// its instance id under the "PCI" enumerator and installs or removes its
// driver with SetupAPI.
//
//   kestrel-fake-device add INSTANCE_ID      hardware ids: the instance id's
//                                           first part, and that without
//                                           its "&REV_xx"; exit 0 also when
//                                           it was there
//   kestrel-fake-device remove INSTANCE_ID   exit 0 also when it was absent
//   kestrel-fake-device present INSTANCE_ID  exit 0 when listed, 1 when not
//   kestrel-fake-device service INSTANCE_ID  prints the device's driver service
//
// Exit codes: 0 done, 1 not present (for "present"), 2 usage, 3 a SetupAPI
// call failed (its error is printed).
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// The System setup class, where the channel driver's INF puts the device.
const GUID SYSTEM_CLASS = {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

int Failed(const char* what) {
    std::fprintf(stderr, "kestrel-fake-device: %s failed (error 0x%08lX)\n", what, GetLastError());
    return 3;
}

// The listed device with that instance id (case-insensitive); false when none.
bool FindDevice(HDEVINFO set, const std::wstring& instanceId, SP_DEVINFO_DATA* found) {
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(set, index, &device)) return false;
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(device.DevInst, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) continue;
        if (_wcsicmp(id, instanceId.c_str()) == 0) {
            *found = device;
            return true;
        }
    }
}

// "PCI\VEN_..&DEV_..&SUBSYS_..&REV_..\4&..." gives its first part and that
// part without the revision, as Windows lists a PCI device's hardware ids.
std::vector<wchar_t> HardwareIds(const std::wstring& instanceId) {
    std::wstring first = instanceId.substr(0, instanceId.find(L'\\', instanceId.find(L'\\') + 1));
    std::wstring ids = first + L'\0';
    size_t revision = first.find(L"&REV_");
    if (revision != std::wstring::npos) ids += first.substr(0, revision) + L'\0';
    ids += L'\0';
    return std::vector<wchar_t>(ids.begin(), ids.end());
}

int Add(const std::wstring& instanceId) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(&SYSTEM_CLASS, nullptr);
    if (set == INVALID_HANDLE_VALUE) return Failed("SetupDiCreateDeviceInfoList");
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof device;
    int result = 0;
    std::vector<wchar_t> ids = HardwareIds(instanceId);
    if (!SetupDiCreateDeviceInfoW(set, instanceId.c_str(), &SYSTEM_CLASS, nullptr, nullptr, 0, &device)) {
        // A device that is there already is what was asked for.
        result = GetLastError() == ERROR_DEVINST_ALREADY_EXISTS ? 0 : Failed("SetupDiCreateDeviceInfoW");
    } else if (!SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, reinterpret_cast<BYTE*>(ids.data()),
                                                  static_cast<DWORD>(ids.size() * sizeof(wchar_t)))) {
        result = Failed("SetupDiSetDeviceRegistryPropertyW");
    } else if (!SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr)) {
        result = Failed("SetupDiRegisterDeviceInfo");
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// Runs ACTION on the listed device; MISSING is the exit code when it is absent.
template <typename Action>
int WithDevice(const std::wstring& instanceId, int missing, Action action) {
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return Failed("SetupDiGetClassDevsW");
    SP_DEVINFO_DATA device = {};
    int result = FindDevice(set, instanceId, &device) ? action(set, &device) : missing;
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

int Remove(HDEVINFO set, SP_DEVINFO_DATA* device) {
    return SetupDiRemoveDevice(set, device) ? 0 : Failed("SetupDiRemoveDevice");
}

int PrintService(HDEVINFO set, SP_DEVINFO_DATA* device) {
    wchar_t service[260] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(service),
                                           sizeof service - sizeof(wchar_t), nullptr)) {
        return Failed("SetupDiGetDeviceRegistryPropertyW(SPDRP_SERVICE)");
    }
    std::printf("%ls\n", service);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestrel-fake-device add|remove|present|service INSTANCE_ID\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const std::wstring instanceId = argv[2];
    if (command == L"add") return Add(instanceId);
    if (command == L"remove") return WithDevice(instanceId, 0, Remove);
    if (command == L"present") return WithDevice(instanceId, 1, [](HDEVINFO, SP_DEVINFO_DATA*) { return 0; });
    if (command == L"service") return WithDevice(instanceId, 1, PrintService);
    std::fprintf(stderr, "kestrel-fake-device: unknown command\n");
    return 2;
}

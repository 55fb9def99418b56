#include <string>

#include "infload/infload_steps.h"
#include "os/file.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "os/services.h"

namespace {

// The service goes only when it exists, answers and has stopped; a driver
// still running keeps its service, INF and file.
bool DeleteStoppedService(const std::wstring& name) {
    os::CServiceHandle manager;
    if (manager.OpenManager() != 0) return false;
    os::CServiceHandle service;
    if (service.OpenService(manager, name.c_str()) != 0) return false;
    uint32_t state = 0;
    if (service.QueryState(&state) != 0 || state != os::WIN_SERVICE_STOPPED) return false;
    return service.Delete() == 0;
}

void DeleteDriverFile(const std::wstring& service) {
    if (!IsPlainFileName(service)) return;
    std::wstring directory;
    if (!os::ExpandEnvironmentStrings(L"%SystemRoot%\\system32\\drivers\\", &directory)) return;
    os::DeleteFile((directory + service + L".sys").c_str());
}

}  // namespace

uint32_t RemoveDeviceAndDriver(os::CDeviceList& devices, uint32_t index, const std::wstring& instanceId,
                               const std::wstring& service, bool* needRestart) {
    // Read before the removal takes the driver key and the node away.
    std::wstring infName;
    devices.GetDriverInfPath(index, INF_PATH_BYTES, &infName);
    uint32_t parent = 0;
    bool hasParent = os::GetParentDeviceNode(instanceId.c_str(), &parent);

    uint32_t error = devices.RemoveDevice(index, needRestart);
    if (error != 0) return error;

    if (!DeleteStoppedService(service)) return 0;
    if (!infName.empty()) RemoveInf(infName);
    DeleteDriverFile(service);
    if (hasParent) os::ReenumerateDeviceNode(parent);
    return 0;
}

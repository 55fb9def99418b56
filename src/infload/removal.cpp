/*
 * Finds the device to remove: RemoveDriver walks the device list by index, skips entries whose
 * instance id cannot be read or does not match, and hands the first match with its service name to
 * RemoveDeviceAndDriver.
 */
#include <string>

#include "infload/infload.h"
#include "infload/infload_steps.h"
#include "os/plug_and_play.h"

bool MatchesHardwareId(const std::wstring& instanceId, const std::wstring& hardwareId) {
    size_t length = hardwareId.size();
    if (instanceId.size() < length || instanceId.compare(0, length, hardwareId) != 0) return false;
    // "PCI\VEN_1&DEV_2" must not claim "PCI\VEN_1&DEV_23".
    if (instanceId.size() == length) return true;
    wchar_t next = instanceId[length];
    return next == L'&' || next == L'\\';
}

uint32_t RemoveDriver(const wchar_t* hardwareId) {
    os::CDeviceList devices;
    // Without a device list there is nothing to look at, and nothing to undo.
    if (devices.Open(nullptr) != 0) return INFLOAD_SUCCESS;

    std::wstring id(hardwareId);
    for (uint32_t index = 0; devices.Exists(index); ++index) {
        std::wstring instanceId;
        if (devices.GetInstanceId(index, INSTANCE_ID_CHARACTERS, &instanceId) != 0) continue;
        if (!MatchesHardwareId(instanceId, id)) continue;

        // Only the first matching device is handled.
        std::wstring service;
        uint32_t error = devices.GetServiceName(index, SERVICE_NAME_BYTES, &service);
        // A service name that cannot be read ends the search with its error rather than moving on
        // to the next device.
        if (error != 0) return error;
        bool needRestart = false;
        uint32_t result = RemoveDeviceAndDriver(devices, index, instanceId, service, &needRestart);
        // The restart request is passed on only when the removal succeeded; an error takes
        // precedence over it.
        if (result == 0 && needRestart) return INFLOAD_RESTART_REQUIRED;
        return result;
    }
    return INFLOAD_NO_SUCH_DEVICE;
}

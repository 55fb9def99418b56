// The machine's side of the system board's hardware: opening the system I/O
// and health drivers' devices, their control requests, the firmware table,
// and what tests ask of them.
#include <string>

#include "sim/machine.h"
#include "sim/machine_handles.h"
#include "sim/windows/windows_errors.h"

namespace sim {

namespace {

constexpr const char* SYSIO_SERVICE = "mrxsysio";

}  // namespace

bool CMachine::SysioServiceLocked(std::string* imagePath) { return ServiceRunningLocked(SYSIO_SERVICE, imagePath); }

uint32_t CMachine::OpenPlatformDevice(uint64_t connection, PlatformDevice device, uint64_t* handle) {
    *handle = 0;
    if (!m_pHardware->Present(device)) return WIN_ERROR_FILE_NOT_FOUND;
    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    opened->kind = HandleKind::Platform;
    opened->platform = device;
    *handle = m_Handles.Add(connection, std::move(opened));
    return 0;
}

bool CMachine::PlatformControl(uint64_t connection, uint64_t handle, uint32_t code, const std::vector<uint8_t>& in,
                               const std::vector<uint8_t>* outInitial, uint32_t outCapacity, std::vector<uint8_t>* out,
                               std::vector<uint8_t>* inAfter, bool* answeredIn, uint32_t* error) {
    *answeredIn = false;
    CHandle* target = m_Handles.Find(connection, handle);
    if (target == nullptr || target->kind != HandleKind::Platform) return false;
    // A driver whose service stopped after the open has lost its device.
    if (!m_pHardware->Present(target->platform)) {
        *error = WIN_ERROR_DEVICE_NOT_CONNECTED;
        return true;
    }
    bool changed = false;
    *error =
        m_pHardware->Control(target->platform, code, in, outInitial, outCapacity, out, inAfter, answeredIn, &changed);
    // The health log and the variables are written at once, not with the
    // traffic's once a second.
    if (changed) {
        std::string ignored;
        SaveLocked(&ignored);
    }
    return true;
}

std::vector<uint8_t> CMachine::FirmwareTableLocked(uint32_t provider, uint32_t id) {
    return m_pHardware->FirmwareTable(provider, id);
}

std::vector<CHealthRecord> CMachine::HealthRecords() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pHardware->Health().Records();
}

std::map<std::string, std::vector<uint8_t>> CMachine::SystemVariables() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pHardware->Health().Variables();
}

bool CMachine::SystemIoDevicePresent() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pHardware->Present(PlatformDevice::SystemIo);
}

std::vector<uint8_t> CMachine::ReadPhysicalMemory(uint64_t address, uint32_t length) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t> bytes(length);
    m_pHardware->Memory().Read(address, bytes.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> CMachine::FirmwareTable(uint32_t provider, uint32_t id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t> table = FirmwareTableLocked(provider, id);
    SettleLocked();
    return table;
}

}  // namespace sim

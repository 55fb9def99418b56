// What tests ask of the system board's hardware, under the machine's lock.
#include <string>

#include "sim/machine.h"

namespace sim {

// Each accessor takes m_Mutex, so the value it returns is built before the lock is released.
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
    // The buffer starts zeroed, and Read then fills all of it, with 0xFF wherever no region lies;
    // no size limit is applied here.
    std::vector<uint8_t> bytes(length);
    m_pHardware->Memory().Read(address, bytes.data(), bytes.size());
    return bytes;
}

std::vector<uint8_t> CMachine::FirmwareTable(uint32_t provider, uint32_t id) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint8_t> table = m_pHardware->FirmwareTable(provider, id);
    // SettleLocked runs under the same lock, after the request has counted against the fault plan.
    SettleLocked();
    return table;
}

}  // namespace sim

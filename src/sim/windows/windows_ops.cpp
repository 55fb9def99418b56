// The machine's side of the Windows machine services: creating the model,
// and what the other models and tests ask of it.
#include "sim/machine.h"

#include "sim/board/platform_hardware.h"

namespace sim {

bool CMachine::CreateWindowsServicesLocked(const std::string& windowsDirectory) {
    m_pWindows.reset(new (std::nothrow) CWindowsServices(
        m_Profile.windowsServices, m_pPnp.get(), &m_Faults,
        [windowsDirectory](const std::string& imagePath) { return ServiceImageFile(windowsDirectory, imagePath); }));
    if (!m_pWindows) return false;
    m_pWindows->SetFirmwareTableSource(
        [this](uint32_t provider, uint32_t id) { return m_pHardware->FirmwareTable(provider, id); });
    return true;
}

void CMachine::WithWindowsServices(const std::function<void(CWindowsServices&)>& action) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    action(*m_pWindows);
    SettleLocked();
}

}  // namespace sim

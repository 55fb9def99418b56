/*
 * Holds I2C device models in a map keyed by (bus, address), so lookups and the status listing go
 * in bus order, then address order. CreateI2cDevice picks a model class by exact name.
 */
#include "sim/board/i2c_bus.h"

#include <nlohmann/json.hpp>

#include "sim/board/power_controller.h"
#include "sim/board/registers_device.h"

namespace sim {

// Unless a model overrides it, its status is the same JSON as its saved state.
nlohmann::json II2cDevice::Status() const { return SaveState(); }

nlohmann::json CI2cBus::Status() const {
    nlohmann::json devices = nlohmann::json::array();
    for (const auto& item : m_Devices) {
        devices.push_back({{"bus", item.first.first},
                           {"address", item.first.second},
                           {"model", item.second->Model()},
                           {"state", item.second->Status()}});
    }
    return devices;
}

bool CI2cBus::Attach(uint32_t bus, uint32_t address, std::unique_ptr<II2cDevice> device) {
    if (!device) return false;
    // emplace leaves an existing entry in place, and its second member is then false.
    return m_Devices.emplace(Place(bus, address), std::move(device)).second;
}

II2cDevice* CI2cBus::Find(uint32_t bus, uint32_t address) const {
    auto found = m_Devices.find(Place(bus, address));
    return found == m_Devices.end() ? nullptr : found->second.get();
}

std::unique_ptr<II2cDevice> CreateI2cDevice(const std::string& model, const nlohmann::json& settings,
                                            CFaultPlan* faults, std::string* error) {
    if (model == CRegistersDevice::MODEL) return CRegistersDevice::Create(settings, error);
    if (model == CPowerController::MODEL) return CPowerController::Create(settings, faults, error);
    *error = "unknown I2C device model \"" + model + "\"";
    return nullptr;
}

}  // namespace sim

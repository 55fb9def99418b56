// The management processor's I2C buses: device models found by bus number
// and address. The bus knows nothing of what a model is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace sim {

struct CFaultPlan;

class II2cDevice {
public:
    virtual ~II2cDevice() = default;
    // One transaction: writeCount bytes written, then readCount bytes read
    // back into read. False is a NAK: the device did not take part.
    virtual bool Transfer(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) = 0;
    // The model's name as the profile gives it.
    virtual const char* Model() const = 0;
    // What must survive a restart of the server, and taking it back.
    virtual nlohmann::json SaveState() const = 0;
    virtual bool RestoreState(const nlohmann::json& state) = 0;
    // What kestrel-sim status shows of it.
    virtual nlohmann::json Status() const;
    // The management processor gives its own access to the device back
    // (after a halt): a device that lost power gets it again.
    virtual void AccessResumed() {}
};

class CI2cBus {
public:
    // Takes the device; false when the place is taken already.
    bool Attach(uint32_t bus, uint32_t address, std::unique_ptr<II2cDevice> device);
    // Null when no device answers there.
    II2cDevice* Find(uint32_t bus, uint32_t address) const;

    using Place = std::pair<uint32_t, uint32_t>;  // bus, address
    const std::map<Place, std::unique_ptr<II2cDevice>>& Devices() const { return m_Devices; }
    // [{"bus", "address", "model", "state": the device's status}, ...]
    nlohmann::json Status() const;

private:
    std::map<Place, std::unique_ptr<II2cDevice>> m_Devices;
};

// A model by the profile's name and its settings (the profile entry); null
// with *error for an unknown model or bad settings. The model may inject the
// faults of the plan (may be null: none), which must outlive it.
std::unique_ptr<II2cDevice> CreateI2cDevice(const std::string& model, const nlohmann::json& settings,
                                            CFaultPlan* faults, std::string* error);

}  // namespace sim

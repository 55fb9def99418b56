// An I2C device with 256 byte registers and a register pointer. A write's
// first byte sets the pointer and the bytes after it are stored from there
// on; a read returns bytes from the pointer on. The pointer moves past every
// byte stored or read and wraps from 255 to 0.
#pragma once

#include <array>
#include <memory>

#include "sim/board/i2c_bus.h"

namespace sim {

class CRegistersDevice : public II2cDevice {
public:
    static constexpr const char* MODEL = "registers";

    // Settings: "registers", hex text of the initial bytes from register 0
    // (at most 256 bytes; the rest are 0).
    static std::unique_ptr<II2cDevice> Create(const nlohmann::json& settings, std::string* error);

    bool Transfer(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) override;
    const char* Model() const override { return MODEL; }
    nlohmann::json SaveState() const override;
    bool RestoreState(const nlohmann::json& state) override;

    const std::array<uint8_t, 256>& Registers() const { return m_Registers; }
    void SetRegister(uint8_t index, uint8_t value) { m_Registers[index] = value; }
    uint8_t Pointer() const { return m_Pointer; }

private:
    std::array<uint8_t, 256> m_Registers{};
    uint8_t m_Pointer = 0;
};

}  // namespace sim

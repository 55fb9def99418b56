/*
 * Emulates a 256-register I2C device whose contents can be seeded from settings, changed through
 * Transfer, and saved or restored as JSON. Create and RestoreState both load hex text through
 * LoadRegisters, and the saved form pairs the hex text of all registers with the pointer.
 */
#include "sim/board/registers_device.h"

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"

namespace sim {

namespace {

bool LoadRegisters(const nlohmann::json& text, std::array<uint8_t, 256>* registers) {
    std::string bytes;
    // Validation runs before fill, so a rejected text leaves the registers as they were.
    if (!text.is_string() || !FromHex(text.get<std::string>(), &bytes) || bytes.size() > registers->size()) {
        return false;
    }
    // Shorter text zeroes the rest: 3 bytes set registers 0 to 2, and the other 253 registers hold
    // 0.
    registers->fill(0);
    for (size_t i = 0; i < bytes.size(); ++i) (*registers)[i] = static_cast<uint8_t>(bytes[i]);
    return true;
}

// The 256 registers as hex text, and where the next transfer starts.
struct CSavedRegisters {
    std::string registers;
    uint8_t pointer = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedRegisters, registers, pointer)

}  // namespace

std::unique_ptr<II2cDevice> CRegistersDevice::Create(const nlohmann::json& settings, std::string* error) {
    std::unique_ptr<CRegistersDevice> device(new (std::nothrow) CRegistersDevice);
    if (!device) {
        *error = "out of memory";
        return nullptr;
    }
    if (!OnlyKnownKeys(settings, {"bus", "address", "model", "registers"}, "a \"registers\" device", error)) {
        return nullptr;
    }
    auto initial = settings.find("registers");
    if (initial != settings.end() && !LoadRegisters(*initial, &device->m_Registers)) {
        *error = "\"registers\" must be hex text of at most 256 bytes";
        return nullptr;
    }
    return device;
}

bool CRegistersDevice::Transfer(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) {
    if (writeCount > 0) {
        m_Pointer = write[0];
        // The uint8_t pointer wraps: writing {0xFE, a, b, c} stores a at 0xFE, b at 0xFF and c at
        // 0x00, and leaves the pointer at 0x01, where a read in the same call starts.
        for (size_t i = 1; i < writeCount; ++i) m_Registers[m_Pointer++] = write[i];
    }
    for (size_t i = 0; i < readCount; ++i) read[i] = m_Registers[m_Pointer++];
    return true;
}

nlohmann::json CRegistersDevice::SaveState() const {
    return CSavedRegisters{ToHex(m_Registers.data(), m_Registers.size()), m_Pointer};
}

bool CRegistersDevice::RestoreState(const nlohmann::json& state) {
    CSavedRegisters saved;
    std::array<uint8_t, 256> registers{};
    // The defaulting conversion would accept a state without "registers", so this check refuses
    // such a state; parsing into locals first means a failed restore changes nothing.
    if (!ReadState(state, &saved) || !state.contains("registers") || !LoadRegisters(saved.registers, &registers)) {
        return false;
    }
    m_Registers = registers;
    m_Pointer = saved.pointer;
    return true;
}

}  // namespace sim

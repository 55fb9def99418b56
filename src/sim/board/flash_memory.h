// The power controller's flash: 64 KiB of program memory (addresses 0x0000 to
// 0xFFFF, erased to 0xFF) and, above it, bytes programmed under a non-zero
// upper address, kept one by one since an image has only a few of them.
// Erased bytes are not written to the state; programmed stretches are.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sim {

class CFlashMemory {
public:
    static constexpr uint32_t PROGRAM_SIZE = 0x10000;
    static constexpr uint8_t ERASED = 0xFF;
    // Where the image keeps its firmware version: minor, then major.
    static constexpr uint32_t VERSION_MINOR = 0x0FFE;
    static constexpr uint32_t VERSION_MAJOR = 0x0FFF;

    CFlashMemory() { Erase(); }

    // Whether a block fits: one that starts in program memory must end in
    // it; above it, anything up to the end of the 32-bit address space.
    static bool Fits(uint32_t address, size_t count);

    void Erase();
    // Programs bytes from a linear address; false, with nothing changed, when
    // the block does not fit.
    bool Program(uint32_t address, const uint8_t* data, size_t count);
    uint8_t Byte(uint32_t address) const;

    // The version word when both halves are versions (0-15); false for an
    // erased or partial image.
    bool Version(uint8_t* major, uint8_t* minor) const;
    void SetVersion(uint8_t major, uint8_t minor);

    const std::array<uint8_t, PROGRAM_SIZE>& ProgramMemory() const { return m_Program; }
    std::string ProgramSha256() const;
    size_t ExtendedCount() const { return m_Extended.size(); }

    // {"program": [{"address": A, "bytes": "hex"}, ...], "extended": [...]}
    nlohmann::json SaveState() const;
    bool RestoreState(const nlohmann::json& state);

private:
    std::array<uint8_t, PROGRAM_SIZE> m_Program;
    std::map<uint32_t, uint8_t> m_Extended;
};

}  // namespace sim

// The server's physical memory as far as a physical memory read can see it:
// the BIOS area 0xF0000-0xFFFFF (the system ROM's flash header and the SMBIOS
// entry point in zeroed ROM), the SMBIOS structure table at 0xE8000 and the
// host bridge's configuration space in the memory-mapped PCI configuration
// window at 0xE0000000. Addresses that nothing claims read as 0xFF, as
// unclaimed bus cycles do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/config/system_profile.h"

namespace sim {

// The host bridge's configuration space (bus 0, device 0, function 0).
constexpr uint64_t HOST_BRIDGE_CONFIG = 0xE0000000;
constexpr uint32_t CONFIG_SPACE_SIZE = 0x1000;
// Where the ROM flash header's strings start after its signature.
constexpr uint32_t ROM_HEADER_STRINGS = 31;

class CPhysicalMemory {
public:
    explicit CPhysicalMemory(const CSystemProfile& system);

    // Fills out with length bytes from address on; addresses past the top of
    // the 64-bit space read as unclaimed too.
    void Read(uint64_t address, uint8_t* out, size_t length) const;

    const std::vector<uint8_t>& BiosArea() const { return m_BiosArea; }

private:
    struct Region {
        uint64_t base;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> m_BiosArea;
    std::vector<Region> m_Regions;
};

// The ROM flash header: "$MRXFLSH", 23 bytes, three NUL-terminated strings.
std::vector<uint8_t> BuildRomHeader(const std::array<std::string, 3>& strings);

}  // namespace sim

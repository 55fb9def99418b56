/*
 * Builds fixed byte regions from the system profile at construction and serves reads by laying
 * them over a buffer of 0xFF. The BIOS area is assembled first from the ROM header, the SMBIOS
 * entry point and the profile's patches, each clipped to the window. The SMBIOS table and the host
 * bridge configuration space follow as separate regions.
 */
#include "sim/board/physical_memory.h"

#include <algorithm>
#include <cstring>

#include "sim/board/smbios_image.h"

namespace sim {

namespace {

constexpr char ROM_SIGNATURE[] = "$MRXFLSH";
constexpr uint32_t ROM_IMAGE_SIZE = 8u << 20;

void Put32(uint8_t* at, uint32_t value) {
    // Little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// What fits of bytes at offset in the window; the rest would lie above 1 MiB.
void Place(std::vector<uint8_t>* window, uint32_t offset, const std::vector<uint8_t>& bytes) {
    if (offset >= window->size()) return;
    size_t count = std::min(bytes.size(), window->size() - offset);
    std::memcpy(window->data() + offset, bytes.data(), count);
}

}  // namespace

std::vector<uint8_t> BuildRomHeader(const std::array<std::string, 3>& strings) {
    std::vector<uint8_t> header(ROM_HEADER_STRINGS, 0);
    std::memcpy(header.data(), ROM_SIGNATURE, ROM_HEADER_SIGNATURE_SIZE);
    header[8] = 1;  // layout revision
    size_t length = ROM_HEADER_STRINGS;
    // The stored length covers the fixed part and each string with its NUL: strings "A", "BC" and
    // "" give 31 + 2 + 3 + 1 = 37.
    for (const std::string& text : strings) length += text.size() + 1;
    Put32(&header[9], static_cast<uint32_t>(length));
    Put32(&header[13], ROM_IMAGE_SIZE);
    for (const std::string& text : strings) {
        header.insert(header.end(), text.begin(), text.end());
        header.push_back(0);
    }
    return header;
}

CPhysicalMemory::CPhysicalMemory(const CSystemProfile& system) : m_BiosArea(BIOS_AREA_SIZE, 0) {
    CSmbiosTable table = BuildSmbiosTable(system);
    if (system.romHeader) Place(&m_BiosArea, system.romHeaderOffset, BuildRomHeader(system.romStrings));
    // Later placements overwrite earlier ones where they overlap, so the profile's patches win.
    // The entry point is built before table.bytes is moved out below.
    if (system.entryPoint) Place(&m_BiosArea, system.entryPointOffset, BuildEntryPoint(table, SMBIOS_TABLE_ADDRESS));
    for (const CBiosAreaBytes& patch : system.biosAreaBytes) Place(&m_BiosArea, patch.offset, patch.bytes);

    std::vector<uint8_t> config(CONFIG_SPACE_SIZE, 0);
    const uint8_t identity[] = {0x86, 0x80, 0x00, 0x3C};  // vendor and device
    std::memcpy(config.data(), identity, sizeof identity);
    config[0x08] = system.chipsetRevision;
    config[0x0B] = 0x06;  // a bridge, subclass 0: a host bridge

    m_Regions.push_back({SMBIOS_TABLE_ADDRESS, std::move(table.bytes)});
    // This is a copy, because m_BiosArea is kept for BiosArea().
    m_Regions.push_back({BIOS_AREA_BASE, m_BiosArea});
    m_Regions.push_back({HOST_BRIDGE_CONFIG, std::move(config)});
}

void CPhysicalMemory::Read(uint64_t address, uint8_t* out, size_t length) const {
    std::memset(out, 0xFF, length);
    if (length == 0) return;
    // The last address read, saturated at the top of the space.
    uint64_t last = address + (length - 1) < address ? UINT64_MAX : address + (length - 1);
    for (const Region& region : m_Regions) {
        // An empty region is skipped because size() - 1 would wrap to the top of the space.
        if (region.bytes.empty()) continue;
        uint64_t regionLast = region.base + (region.bytes.size() - 1);
        if (regionLast < address || region.base > last) continue;
        uint64_t from = std::max(address, region.base);
        // Only the overlap is copied: reading 0x20 bytes at 0xE7FF0 over a table of at least 0x10
        // bytes puts its first 0x10 bytes at out + 0x10 and leaves the first 0x10 bytes of out as
        // 0xFF.
        uint64_t to = std::min(last, regionLast);
        std::memcpy(out + (from - address), region.bytes.data() + (from - region.base), to - from + 1);
    }
}

}  // namespace sim

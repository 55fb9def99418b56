// SMBIOS tables, legacy entry points and ROM flash headers from arbitrary
// bytes. Whatever the firmware table service and physical memory hold, the
// readers must not crash, hang or read outside their buffers.
//
// Input: byte 0 holds flags (bit 0: the firmware table service has a table;
// bit 1: memory outside the BIOS area can be read; bit 2: the service's two
// answers differ in size). Bytes 1-2: the length of the service's answer,
// which follows. Bytes 3-4: where the rest goes in the 64 KiB BIOS area.
// The rest is the BIOS area's contents from there on; every other physical
// address reads the same bytes again, from its own offset into them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/process.h"
#include "platform/platform_testing.h"
#include "platform/rom_flash_header.h"
#include "platform/smbios_table.h"
#include "platform/system_info.h"

namespace {

class CFuzzFirmware : public IFirmwareSourceForTesting {
public:
    bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) override {
        uint8_t* out = static_cast<uint8_t*>(buffer);
        if (address == BIOS_AREA_ADDRESS && length == BIOS_AREA_SIZE) {
            std::memcpy(out, m_Bios.data(), length);
            return true;
        }
        if (!m_MemoryReadable) return false;
        for (uint32_t i = 0; i < length; ++i) {
            out[i] = m_Memory.empty() ? 0 : m_Memory[(address + i) % m_Memory.size()];
        }
        return true;
    }
    uint32_t GetSmbiosTable(void* buffer, uint32_t size) override {
        if (!m_TablePresent) return 0;
        ++m_Calls;
        const uint32_t answer = static_cast<uint32_t>(m_Table.size()) + (m_Resizes && m_Calls % 2 == 0 ? 16 : 0);
        if (buffer != nullptr && size >= m_Table.size()) std::memcpy(buffer, m_Table.data(), m_Table.size());
        return answer;
    }

    bool m_TablePresent = false;
    bool m_MemoryReadable = false;
    bool m_Resizes = false;
    uint32_t m_Calls = 0;
    std::vector<uint8_t> m_Table;
    std::vector<uint8_t> m_Bios = std::vector<uint8_t>(BIOS_AREA_SIZE);
    std::vector<uint8_t> m_Memory;
};

CFuzzFirmware* g_pFirmware = nullptr;
volatile size_t g_Weight = 0;

// Touches every character, so a string that was cut wrongly shows.
size_t Weigh(const CWString& text) {
    size_t sum = 0;
    for (int32_t i = 0; i < text.GetLength(); ++i) sum += static_cast<size_t>(text.GetAt(i));
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    os::SetEnvironmentVariable("ZVFLASHLOG", "/dev/null");
    g_pFirmware = new CFuzzFirmware;  // lives as long as the process
    SetFirmwareSourceForTesting(g_pFirmware);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    CFuzzFirmware& firmware = *g_pFirmware;
    const uint8_t flags = data[0];
    size_t tableSize = static_cast<size_t>(data[1] | (data[2] << 8));
    const size_t placement = static_cast<size_t>(data[3] | (data[4] << 8)) % BIOS_AREA_SIZE;
    data += 5;
    size -= 5;
    if (tableSize > size) tableSize = size;

    firmware.m_TablePresent = (flags & 1) != 0;
    firmware.m_MemoryReadable = (flags & 2) != 0;
    firmware.m_Resizes = (flags & 4) != 0;
    firmware.m_Calls = 0;
    firmware.m_Table.assign(data, data + tableSize);
    firmware.m_Memory.assign(data + tableSize, data + size);
    std::fill(firmware.m_Bios.begin(), firmware.m_Bios.end(), 0);
    const size_t windowBytes = std::min(firmware.m_Memory.size(), BIOS_AREA_SIZE - placement);
    if (windowBytes > 0) std::memcpy(firmware.m_Bios.data() + placement, firmware.m_Memory.data(), windowBytes);

    size_t weight = 0;
    {
        CSmbiosTable table;
        if (table.Load()) {
            for (uint8_t type = 0; type < 5; ++type) {
                const uint8_t* structure = table.FindStructure(type);
                for (uint8_t number : {0, 1, 2, 3, 7, 255}) weight += Weigh(table.GetString(structure, number));
                for (uint32_t field : {0u, 4u, 5u, 6u, 200u}) weight += Weigh(table.GetFieldString(structure, field));
            }
            table.FindStructure(127);
        }
    }
    {
        CRomFlashHeader header;
        weight += Weigh(header.GetString1()) + Weigh(header.GetString2()) + Weigh(header.GetString3());
    }
    weight += Weigh(GetSystemProductName());
    ResetSystemRomFamilyForTesting();
    weight += Weigh(GetSystemRomFamily());
    g_Weight = weight;
    return 0;
}

/*
 * Sends firmware reads to the test source when one is set. Otherwise memory reads go to
 * ReadPhysicalMemory and SMBIOS reads to the firmware table service.
 */
#include "platform/firmware_source.h"

#include "os/firmware_table.h"
#include "platform/physical_memory.h"
#include "platform/platform_testing.h"

namespace {

// Null until a test sets a source; setting null again restores the real sources.
IFirmwareSourceForTesting* g_pFirmwareSource = nullptr;

}  // namespace

void SetFirmwareSourceForTesting(IFirmwareSourceForTesting* source) { g_pFirmwareSource = source; }

bool ReadFirmwareMemory(uint32_t address, void* buffer, uint32_t length) {
    if (g_pFirmwareSource != nullptr) return g_pFirmwareSource->ReadPhysicalMemory(address, buffer, length);
    return ReadPhysicalMemory(address, buffer, length);
}

uint32_t GetSmbiosFirmwareTable(void* buffer, uint32_t size) {
    if (g_pFirmwareSource != nullptr) return g_pFirmwareSource->GetSmbiosTable(buffer, size);
    return os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, buffer, size);
}

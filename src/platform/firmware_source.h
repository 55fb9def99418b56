// Where the system information readers get firmware data: physical memory
// through the system I/O driver and the firmware table service, unless a
// test put its own source in place.
#pragma once

#include <cstdint>

bool ReadFirmwareMemory(uint32_t address, void* buffer, uint32_t length);
// The 'RSMB' table 0 of the firmware table service: its size, and the
// table itself when it fits into size bytes.
uint32_t GetSmbiosFirmwareTable(void* buffer, uint32_t size);

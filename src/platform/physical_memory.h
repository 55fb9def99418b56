// Physical memory, read through the system I/O driver.
#pragma once

#include <cstdint>

// Installs the driver first when this process has not. False when the
// driver cannot be installed or opened, for a null buffer or a length of 0,
// and when the request fails.
bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length);

// Offset 8 (revision) of bus 0, device 0, function 0 in the memory-mapped
// PCI configuration window.
constexpr uint32_t CHIPSET_REVISION_ADDRESS = 0xE0000008;

// The chipset's revision byte.
bool ReadChipsetRevision(uint8_t* revision);

// The firmware table service (GetSystemFirmwareTable). Windows: the real
// one, looked up at run time; POSIX: the simulated server's.
#pragma once

#include <cstdint>

namespace os {

constexpr uint32_t FIRMWARE_PROVIDER_RSMB = 0x52534D42;  // 'RSMB'

// Copies the table into buffer when it fits and returns its size; with a
// null buffer or too small a size only the size comes back. 0 when there is
// no such table or no service.
uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size);

}  // namespace os

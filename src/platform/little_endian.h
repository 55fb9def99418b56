// Little-endian fields of driver requests and firmware tables.
#pragma once

#include <cstdint>

// Stores the least significant byte first: PutLittle16(at, 0x1234) writes 0x34 then 0x12.
inline void PutLittle16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutLittle32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutLittle64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint16_t GetLittle16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
// Each byte is widened to uint32_t before shifting, so the top byte shifted by 24 does not
// overflow a signed int.
inline uint32_t GetLittle32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

// SMIF command packets to the management processor: the contract (command
// codes, header and layouts) is abi/smif.h; here the client's time limits
// and the helpers that read and write packets.
#pragma once

#include <cstdint>

#include "abi/smif.h"

// The client's patience with the firmware.
constexpr uint32_t SMIF_TIME_LIMIT_MS = 20000;
constexpr uint32_t SMIF_SEND_ATTEMPTS = 10;
constexpr uint32_t SMIF_SEND_RETRY_MS = 50;
constexpr uint32_t SMIF_OUT_OF_SEQUENCE_LIMIT = 4;
constexpr uint32_t SMIF_HALT_SETTLE_MS = 5000;

inline uint16_t SmifGet16(const uint8_t* packet, uint32_t offset) {
    return static_cast<uint16_t>(packet[offset] | (packet[offset + 1] << 8));
}

inline uint32_t SmifGet32(const uint8_t* packet, uint32_t offset) {
    return static_cast<uint32_t>(packet[offset]) | (static_cast<uint32_t>(packet[offset + 1]) << 8) |
           (static_cast<uint32_t>(packet[offset + 2]) << 16) | (static_cast<uint32_t>(packet[offset + 3]) << 24);
}

inline void SmifPut16(uint8_t* packet, uint32_t offset, uint16_t value) {
    packet[offset] = static_cast<uint8_t>(value);
    packet[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void SmifPut32(uint8_t* packet, uint32_t offset, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) packet[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A zeroed request of the given length with its command code.
inline void SmifInitRequest(uint8_t* packet, uint32_t length, uint16_t command) {
    for (uint32_t i = 0; i < length; ++i) packet[i] = 0;
    SmifPut16(packet, SMIF_LENGTH_OFFSET, static_cast<uint16_t>(length));
    SmifPut16(packet, SMIF_COMMAND_OFFSET, command);
}

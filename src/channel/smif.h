// SMIF command packets to the management processor: little-endian header,
// command codes and the layouts of the commands this system sends.
#pragma once

#include <cstdint>

constexpr uint16_t SMIFCMD_GET_STATUS = 0x0002;
constexpr uint16_t SMIFCMD_I2C_TRANSACTION = 0x0072;
constexpr uint16_t SMIFCMD_DEVICE_CONTROL = 0x008B;
constexpr uint16_t SMIFCMD_DEVICE_CONTROL_EX = 0x008C;

// Header of requests and responses.
constexpr uint32_t SMIF_LENGTH_OFFSET = 0;
constexpr uint32_t SMIF_SEQUENCE_OFFSET = 2;
constexpr uint32_t SMIF_COMMAND_OFFSET = 4;
constexpr uint32_t SMIF_RESERVED_OFFSET = 6;
constexpr uint32_t SMIF_ERROR_CODE_OFFSET = 8;           // responses only
constexpr uint32_t SMIF_REQUEST_HEADER_SIZE = 8;
constexpr uint32_t SMIF_RESPONSE_HEADER_SIZE = 12;

constexpr uint32_t SMIF_TIME_LIMIT_MS = 20000;
constexpr uint32_t SMIF_SEND_ATTEMPTS = 10;
constexpr uint32_t SMIF_SEND_RETRY_MS = 50;
constexpr uint32_t SMIF_OUT_OF_SEQUENCE_LIMIT = 4;

// SMIFCMD_GET_STATUS
constexpr uint32_t SMIF_GET_STATUS_REQUEST_SIZE = 8;
constexpr uint32_t SMIF_GET_STATUS_RESPONSE_SIZE = 100;
constexpr uint32_t SMIF_STATUS_MINOR_OFFSET = 16;
constexpr uint32_t SMIF_STATUS_MAJOR_OFFSET = 17;
constexpr uint32_t SMIF_STATUS_DATE_OFFSET = 18;         // not aligned
constexpr uint32_t SMIF_STATUS_TYPE_OFFSET = 68;
constexpr uint32_t SMIF_STATUS_GENERATION_OFFSET = 71;

// SMIFCMD_I2C_TRANSACTION
constexpr uint32_t SMIF_I2C_PACKET_SIZE = 57;            // request and response
constexpr uint32_t SMIF_I2C_ACCESS_OFFSET = 12;
constexpr uint32_t SMIF_I2C_ADDRESS_OFFSET = 20;
constexpr uint32_t SMIF_I2C_BUS_OFFSET = 22;
constexpr uint32_t SMIF_I2C_WRITE_COUNT_OFFSET = 23;
constexpr uint32_t SMIF_I2C_READ_COUNT_OFFSET = 24;     // response: bytes read
constexpr uint32_t SMIF_I2C_DATA_OFFSET = 25;
constexpr uint32_t SMIF_I2C_DATA_SIZE = 32;
constexpr char SMIF_I2C_ACCESS_WORD[8] = "Vadidod";

// SMIFCMD_DEVICE_CONTROL and SMIFCMD_DEVICE_CONTROL_EX
constexpr uint32_t SMIF_DEVICE_CONTROL_REQUEST_SIZE = 12;
constexpr uint32_t SMIF_DEVICE_CONTROL_RESPONSE_SIZE = 64;
constexpr uint32_t SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE = 20;
constexpr uint32_t SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE = 68;
constexpr uint32_t SMIF_DEVICE_SELECTOR_OFFSET = 8;
constexpr uint32_t SMIF_DEVICE_ACTION_OFFSET = 10;
constexpr uint32_t SMIF_DEVICE_PARAMETER_OFFSET = 12;   // the _EX form only
constexpr uint16_t SMIF_DEVICE_POWER_MICRO = 1;
constexpr uint16_t SMIF_DEVICE_ACTION_HALT = 1;
constexpr uint16_t SMIF_DEVICE_ACTION_RESUME = 2;
constexpr uint32_t SMIF_HALT_PARAMETER = 300;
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

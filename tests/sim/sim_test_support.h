// Packets and wire frames the simulated server's tests build.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "abi/smif.h"
#include "sim/processor/smif_firmware.h"

namespace simtest {

// A SMIF request: header with length, sequence number and command, then the
// body bytes from offset 8.
inline std::vector<uint8_t> Request(uint16_t command, uint16_t sequence, uint32_t length = 8) {
    // The vector starts zero-filled at the given length, so any body byte not set later reads as
    // zero. The length field repeats the vector's size cut to 16 bits, so the default of 8 gives a
    // header-only request.
    std::vector<uint8_t> packet(length, 0);
    sim::PutU16(packet.data() + SMIF_LENGTH_OFFSET, static_cast<uint16_t>(length));
    sim::PutU16(packet.data() + SMIF_SEQUENCE_OFFSET, sequence);
    sim::PutU16(packet.data() + SMIF_COMMAND_OFFSET, command);
    return packet;
}

// Builds a request of the fixed I2C packet size. Copying stops at SMIF_I2C_DATA_SIZE bytes, while
// the write-count byte takes write.size() cast to 8 bits. An empty write list copies nothing and
// leaves the data area zero.
inline std::vector<uint8_t> I2cRequest(uint16_t sequence, uint8_t bus, uint16_t address,
                                       const std::vector<uint8_t>& write, uint8_t readCount) {
    std::vector<uint8_t> packet = Request(SMIFCMD_I2C_TRANSACTION, sequence, SMIF_I2C_PACKET_SIZE);
    std::memcpy(packet.data() + SMIF_I2C_ACCESS_OFFSET, SMIF_I2C_ACCESS_WORD, sizeof SMIF_I2C_ACCESS_WORD);
    sim::PutU16(packet.data() + SMIF_I2C_ADDRESS_OFFSET, address);
    packet[SMIF_I2C_BUS_OFFSET] = bus;
    packet[SMIF_I2C_WRITE_COUNT_OFFSET] = static_cast<uint8_t>(write.size());
    packet[SMIF_I2C_READ_COUNT_OFFSET] = readCount;
    if (!write.empty()) {
        std::memcpy(packet.data() + SMIF_I2C_DATA_OFFSET, write.data(),
                    write.size() < SMIF_I2C_DATA_SIZE ? write.size() : SMIF_I2C_DATA_SIZE);
    }
    return packet;
}

// The extended form has its own command and request size and a 32-bit parameter. The parameter is
// SMIF_HALT_PARAMETER for the halt action and zero for any other action. The plain form carries no
// parameter.
inline std::vector<uint8_t> DeviceControl(uint16_t sequence, bool extended, uint16_t action, uint16_t selector = 1) {
    std::vector<uint8_t> packet =
        extended ? Request(SMIFCMD_DEVICE_CONTROL_EX, sequence, SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE)
                 : Request(SMIFCMD_DEVICE_CONTROL, sequence, SMIF_DEVICE_CONTROL_REQUEST_SIZE);
    sim::PutU16(packet.data() + SMIF_DEVICE_SELECTOR_OFFSET, selector);
    sim::PutU16(packet.data() + SMIF_DEVICE_ACTION_OFFSET, action);
    if (extended) {
        sim::PutU32(packet.data() + SMIF_DEVICE_PARAMETER_OFFSET,
                    action == SMIF_DEVICE_ACTION_HALT ? SMIF_HALT_PARAMETER : 0);
    }
    return packet;
}

// These read a response's header fields at the offsets Request writes them. None of them checks
// the vector's size, so the response must hold at least the header.
inline uint16_t Length(const std::vector<uint8_t>& response) {
    return sim::GetU16(response.data() + SMIF_LENGTH_OFFSET);
}
inline uint16_t Sequence(const std::vector<uint8_t>& response) {
    return sim::GetU16(response.data() + SMIF_SEQUENCE_OFFSET);
}
inline uint16_t Command(const std::vector<uint8_t>& response) {
    return sim::GetU16(response.data() + SMIF_COMMAND_OFFSET);
}
inline uint32_t ErrorCode(const std::vector<uint8_t>& response) {
    return sim::GetU32(response.data() + SMIF_ERROR_CODE_OFFSET);
}

}  // namespace simtest

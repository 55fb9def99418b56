// Packets and wire frames the simulated server's tests build.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/processor/smif_firmware.h"

namespace simtest {

// A SMIF request: header with length, sequence number and command, then the
// body bytes from offset 8.
inline std::vector<uint8_t> Request(uint16_t command, uint16_t sequence, uint32_t length = 8) {
    std::vector<uint8_t> packet(length, 0);
    sim::PutU16(packet.data(), static_cast<uint16_t>(length));
    sim::PutU16(packet.data() + 2, sequence);
    sim::PutU16(packet.data() + 4, command);
    return packet;
}

inline std::vector<uint8_t> I2cRequest(uint16_t sequence, uint8_t bus, uint16_t address,
                                       const std::vector<uint8_t>& write, uint8_t readCount) {
    std::vector<uint8_t> packet = Request(sim::SMIFCMD_I2C_TRANSACTION, sequence, 57);
    std::memcpy(packet.data() + 12, "Vadidod", 8);
    sim::PutU16(packet.data() + 20, address);
    packet[22] = bus;
    packet[23] = static_cast<uint8_t>(write.size());
    packet[24] = readCount;
    if (!write.empty()) std::memcpy(packet.data() + 25, write.data(), write.size() < 32 ? write.size() : 32);
    return packet;
}

inline std::vector<uint8_t> DeviceControl(uint16_t sequence, bool extended, uint16_t action,
                                          uint16_t selector = 1) {
    std::vector<uint8_t> packet = extended ? Request(sim::SMIFCMD_DEVICE_CONTROL_EX, sequence, 20)
                                           : Request(sim::SMIFCMD_DEVICE_CONTROL, sequence, 12);
    sim::PutU16(packet.data() + 8, selector);
    sim::PutU16(packet.data() + 10, action);
    if (extended) sim::PutU32(packet.data() + 12, action == 1 ? 300 : 0);
    return packet;
}

inline uint16_t Length(const std::vector<uint8_t>& response) { return sim::GetU16(response.data()); }
inline uint16_t Sequence(const std::vector<uint8_t>& response) { return sim::GetU16(response.data() + 2); }
inline uint16_t Command(const std::vector<uint8_t>& response) { return sim::GetU16(response.data() + 4); }
inline uint32_t ErrorCode(const std::vector<uint8_t>& response) { return sim::GetU32(response.data() + 8); }

}  // namespace simtest

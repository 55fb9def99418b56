// The management processor's firmware as the host sees it: it takes one SMIF
// request packet and gives back the response packets to deliver, in order.
//
// A request starts with an 8-byte header (length, sequence number, command,
// 0); a response with a 12-byte one (length, the request's sequence number
// and command, 0, error code). Commands: GET_STATUS (identity, firmware
// version and date from the profile), I2C_TRANSACTION (routed to the I2C
// device model at the request's bus and address), DEVICE_CONTROL and
// DEVICE_CONTROL_EX (halt and resume of the management processor's own
// access to the power controller, selector 1; a resume is passed on to the
// I2C devices, II2cDevice::AccessResumed). The fault plan may withhold,
// spoil or precede a response.
#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/config/fault_plan.h"
#include "sim/board/i2c_bus.h"
#include "sim/config/profile.h"

namespace sim {

constexpr uint16_t SMIFCMD_GET_STATUS = 0x0002;
constexpr uint16_t SMIFCMD_I2C_TRANSACTION = 0x0072;
constexpr uint16_t SMIFCMD_DEVICE_CONTROL = 0x008B;
constexpr uint16_t SMIFCMD_DEVICE_CONTROL_EX = 0x008C;

// Error codes of the firmware's responses.
constexpr uint32_t SMIF_ERROR_UNKNOWN_COMMAND = 0x00000001;
constexpr uint32_t SMIF_ERROR_ACCESS_DENIED = 0x00000005;
constexpr uint32_t SMIF_ERROR_NO_DEVICE = 0x0000000C;
constexpr uint32_t SMIF_ERROR_INVALID_PARAMETER = 0x00000057;

constexpr uint32_t SMIF_REQUEST_HEADER = 8;
constexpr uint32_t SMIF_RESPONSE_HEADER = 12;
constexpr uint32_t SMIF_I2C_MAX_BYTES = 32;

// What the host has asked of the management processor so far.
struct CProcessorState {
    bool halted = false;
    uint32_t haltCount = 0;
    uint32_t resumeCount = 0;
    uint32_t lastHaltParameter = 0;
    uint64_t requests = 0;   // packets taken
    uint64_t malformed = 0;  // packets refused as not a request
};
// Saved in state.json as {"halted": ..., "haltCount": ..., ...}.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CProcessorState, halted, haltCount, resumeCount, lastHaltParameter,
                                                requests, malformed)

using Packet = std::vector<uint8_t>;

class CSmifFirmware {
public:
    CSmifFirmware(const CProfile& profile, CFaultPlan* faults, CI2cBus* bus, CProcessorState* state)
        : m_Profile(profile), m_pFaults(faults), m_pBus(bus), m_pState(state) {}

    // The responses to the bytes of one packet as they arrived. A packet of
    // fewer than 8 bytes is dropped; one whose length field is below 8 or
    // beyond the bytes received is answered with an invalid-parameter error.
    std::vector<Packet> Answer(const uint8_t* packet, size_t size);

private:
    Packet Respond(const uint8_t* request, uint32_t length);
    void GetStatus(Packet* response);
    void I2cTransaction(const uint8_t* request, uint32_t length, Packet* response);
    void DeviceControl(const uint8_t* request, uint32_t length, bool extended, Packet* response);

    const CProfile& m_Profile;
    CFaultPlan* m_pFaults;
    CI2cBus* m_pBus;
    CProcessorState* m_pState;
};

// Little-endian fields of packets.
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void PutU16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
inline void PutU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace sim

// The management processor's firmware as the host sees it: it takes one SMIF
// request packet and gives back the response packets to deliver, in order.
//
// The packets are the firmware's contract (abi/smif.h): a request starts
// with its header (length, sequence number, command, 0); a response with a
// longer one (length, the request's sequence number and command, 0, error
// code). Commands: GET_STATUS (identity, firmware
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

#include "abi/smif.h"
#include "sim/config/fault_plan.h"
#include "sim/board/i2c_bus.h"
#include "sim/config/profile.h"
#include "sim/little_endian.h"

namespace sim {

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
    // Its state with the type, generation and firmware it runs.
    nlohmann::json Status() const;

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

}  // namespace sim

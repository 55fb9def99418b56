/*
 * Turns one SMIF request packet into the response packets to deliver. Answer checks the packet's
 * size, lets the fault plan drop it, then either builds an invalid-parameter reply itself or hands
 * the packet to Respond, which sizes a zeroed response by command, applies any injected error code
 * and dispatches to GetStatus, I2cTransaction or DeviceControl. Answer then stamps the response's
 * real length and the request's sequence number and may put copies with earlier sequence numbers
 * ahead of it. DeviceControl changes the shared CProcessorState, which Status reports with the
 * profile's identity as JSON.
 */
#include "sim/processor/smif_firmware.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"

namespace sim {

namespace {

// Commands without their own layout, unknown ones included, get a header-only response that
// carries the error code.
uint32_t ResponseSize(uint16_t command) {
    switch (command) {
        case SMIFCMD_GET_STATUS:
            return SMIF_GET_STATUS_RESPONSE_SIZE;
        case SMIFCMD_I2C_TRANSACTION:
            return SMIF_I2C_PACKET_SIZE;
        case SMIFCMD_DEVICE_CONTROL:
            return SMIF_DEVICE_CONTROL_RESPONSE_SIZE;
        case SMIFCMD_DEVICE_CONTROL_EX:
            return SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE;
        default:
            return SMIF_RESPONSE_HEADER_SIZE;
    }
}

// The response must be at least header-sized; every response size comes from ResponseSize.
void SetError(Packet* response, uint32_t code) { PutU32(response->data() + SMIF_ERROR_CODE_OFFSET, code); }

}  // namespace

std::vector<Packet> CSmifFirmware::Answer(const uint8_t* packet, size_t size) {
    std::vector<Packet> responses;
    // A packet too short for the header gets no response and is not counted in requests.
    if (size < SMIF_REQUEST_HEADER_SIZE) {
        ++m_pState->malformed;
        return responses;
    }
    ++m_pState->requests;
    // A silent processor or a receive-timeout fault counts the request but sends nothing.
    if (m_pFaults->silent || TakeCount(&m_pFaults->receiveTimeout)) return responses;

    uint32_t length = GetU16(packet + SMIF_LENGTH_OFFSET);
    Packet response;
    // The length field must cover the header and fit the bytes received: 16 bytes with a length of
    // 20 is refused.
    if (length < SMIF_REQUEST_HEADER_SIZE || length > size) {
        ++m_pState->malformed;
        uint16_t command = GetU16(packet + SMIF_COMMAND_OFFSET);
        response.assign(ResponseSize(command), 0);
        PutU16(response.data() + SMIF_COMMAND_OFFSET, command);
        SetError(&response, SMIF_ERROR_INVALID_PARAMETER);
    } else {
        response = Respond(packet, length);
    }
    // The length is set from the response's actual size, whatever the handler wrote.
    PutU16(response.data() + SMIF_LENGTH_OFFSET, static_cast<uint16_t>(response.size()));
    uint16_t sequence = GetU16(packet + SMIF_SEQUENCE_OFFSET);
    PutU16(response.data() + SMIF_SEQUENCE_OFFSET, sequence);
    if (TakeCount(&m_pFaults->runt)) {
        // The runt fault makes the length claim 8 bytes more than the packet holds.
        PutU16(response.data() + SMIF_LENGTH_OFFSET, static_cast<uint16_t>(response.size() + 8));
    }

    // Answers to earlier requests that turn up late, oldest first.
    uint32_t stale = m_pFaults->outOfSequence;
    // The whole outOfSequence count is used up by this one request.
    m_pFaults->outOfSequence = 0;
    for (uint32_t i = stale; i > 0; --i) {
        Packet old = response;
        // With a count of 2 and sequence 10, copies numbered 8 and 9 go out before the real
        // answer; the subtraction wraps in 16 bits, so sequence 0 minus 1 gives 65535.
        PutU16(old.data() + SMIF_SEQUENCE_OFFSET, static_cast<uint16_t>(sequence - i));
        responses.push_back(std::move(old));
    }
    responses.push_back(std::move(response));
    return responses;
}

Packet CSmifFirmware::Respond(const uint8_t* request, uint32_t length) {
    uint16_t command = GetU16(request + SMIF_COMMAND_OFFSET);
    Packet response(ResponseSize(command), 0);
    PutU16(response.data() + SMIF_COMMAND_OFFSET, command);
    uint32_t injected = m_pFaults->TakeErrorCode(command);
    // An injected error replaces the command's work; the response keeps the command's size and
    // command word.
    if (injected != 0) {
        SetError(&response, injected);
        return response;
    }
    switch (command) {
        case SMIFCMD_GET_STATUS:
            GetStatus(&response);
            break;
        case SMIFCMD_I2C_TRANSACTION:
            I2cTransaction(request, length, &response);
            break;
        case SMIFCMD_DEVICE_CONTROL:
            DeviceControl(request, length, false, &response);
            break;
        case SMIFCMD_DEVICE_CONTROL_EX:
            // The extended control is an unknown command unless the profile enables it.
            if (!m_Profile.deviceControlEx) {
                SetError(&response, SMIF_ERROR_UNKNOWN_COMMAND);
                break;
            }
            DeviceControl(request, length, true, &response);
            break;
        default:
            SetError(&response, SMIF_ERROR_UNKNOWN_COMMAND);
            break;
    }
    return response;
}

void CSmifFirmware::GetStatus(Packet* response) {
    uint8_t* p = response->data();
    p[SMIF_STATUS_MINOR_OFFSET] = m_Profile.firmwareMinor;
    p[SMIF_STATUS_MAJOR_OFFSET] = m_Profile.firmwareMajor;
    // The date packs day from bit 17, month from bit 22 and years since 1990 from bit 26.
    uint32_t date = static_cast<uint32_t>(m_Profile.firmwareDay) << 17 |
                    static_cast<uint32_t>(m_Profile.firmwareMonth) << 22 |
                    static_cast<uint32_t>(m_Profile.firmwareYear - 1990) << 26;
    PutU32(p + SMIF_STATUS_DATE_OFFSET, date);
    p[SMIF_STATUS_TYPE_OFFSET] = m_Profile.processorType;
    p[SMIF_STATUS_GENERATION_OFFSET] = m_Profile.processorGeneration;
}

void CSmifFirmware::I2cTransaction(const uint8_t* request, uint32_t length, Packet* response) {
    // Each check below ends the command with its error, leaving the rest of the response zero.
    if (length < SMIF_I2C_PACKET_SIZE) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    if (std::memcmp(request + SMIF_I2C_ACCESS_OFFSET, SMIF_I2C_ACCESS_WORD, sizeof SMIF_I2C_ACCESS_WORD) != 0) {
        SetError(response, SMIF_ERROR_ACCESS_DENIED);
        return;
    }
    uint32_t address = GetU16(request + SMIF_I2C_ADDRESS_OFFSET);
    uint32_t bus = request[SMIF_I2C_BUS_OFFSET];
    uint32_t writeCount = request[SMIF_I2C_WRITE_COUNT_OFFSET];
    uint32_t readCount = request[SMIF_I2C_READ_COUNT_OFFSET];
    // Counts beyond the data area are refused before any device is touched.
    if (writeCount > SMIF_I2C_DATA_SIZE || readCount > SMIF_I2C_DATA_SIZE) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    II2cDevice* device = m_pBus->Find(bus, address);
    uint8_t read[SMIF_I2C_DATA_SIZE] = {};
    // A device that does not acknowledge looks the same as none at all.
    if (device == nullptr || !device->Transfer(request + SMIF_I2C_DATA_OFFSET, writeCount, read, readCount)) {
        SetError(response, SMIF_ERROR_NO_DEVICE);
        return;
    }
    uint8_t* p = response->data();
    PutU16(p + SMIF_I2C_ADDRESS_OFFSET, static_cast<uint16_t>(address));
    p[SMIF_I2C_BUS_OFFSET] = static_cast<uint8_t>(bus);
    p[SMIF_I2C_WRITE_COUNT_OFFSET] = static_cast<uint8_t>(writeCount);
    p[SMIF_I2C_READ_COUNT_OFFSET] = static_cast<uint8_t>(readCount);
    // Only readCount bytes are copied; the rest of the data area stays zero.
    std::memcpy(p + SMIF_I2C_DATA_OFFSET, read, readCount);
}

void CSmifFirmware::DeviceControl(const uint8_t* request, uint32_t length, bool extended, Packet* response) {
    // The plain and extended requests each need their own minimum length.
    if (length < (extended ? SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE : SMIF_DEVICE_CONTROL_REQUEST_SIZE)) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    uint16_t selector = GetU16(request + SMIF_DEVICE_SELECTOR_OFFSET);
    uint16_t action = GetU16(request + SMIF_DEVICE_ACTION_OFFSET);
    // Only the power-controller selector with halt or resume is accepted.
    if (selector != SMIF_DEVICE_POWER_MICRO ||
        (action != SMIF_DEVICE_ACTION_HALT && action != SMIF_DEVICE_ACTION_RESUME)) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    if (action == SMIF_DEVICE_ACTION_HALT) {
        m_pState->halted = true;
        ++m_pState->haltCount;
        // A plain halt records a parameter of 0.
        m_pState->lastHaltParameter = extended ? GetU32(request + SMIF_DEVICE_PARAMETER_OFFSET) : 0;
    } else {
        m_pState->halted = false;
        ++m_pState->resumeCount;
        // A resume is passed to every device on the bus.
        for (const auto& device : m_pBus->Devices()) device.second->AccessResumed();
    }
    PutU16(response->data() + SMIF_DEVICE_REPLY_SELECTOR_OFFSET, selector);
    PutU16(response->data() + SMIF_DEVICE_REPLY_ACTION_OFFSET, action);
}

nlohmann::json CSmifFirmware::Status() const {
    char version[16];
    // Major 2, minor 5 gives "2.05"; the date is written year-month-day.
    std::snprintf(version, sizeof version, "%u.%02u", m_Profile.firmwareMajor, m_Profile.firmwareMinor);
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", m_Profile.firmwareYear, m_Profile.firmwareMonth,
                  m_Profile.firmwareDay);
    // The state is serialized through its JSON mapping and the profile's identity is added
    // alongside.
    nlohmann::json status = *m_pState;
    status["type"] = m_Profile.processorType;
    status["generation"] = m_Profile.processorGeneration;
    status["firmware"] = version;
    status["firmwareDate"] = date;
    status["deviceControlEx"] = m_Profile.deviceControlEx;
    return status;
}

}  // namespace sim

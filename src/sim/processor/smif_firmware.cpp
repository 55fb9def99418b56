#include "sim/processor/smif_firmware.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"

namespace sim {

namespace {

constexpr uint32_t kStatusResponse = 100;
constexpr uint32_t kI2cLength = 57;
constexpr uint32_t kDeviceControlLength = 12;
constexpr uint32_t kDeviceControlExLength = 20;
constexpr uint32_t kDeviceControlResponse = 64;
constexpr uint32_t kDeviceControlExResponse = 68;

constexpr uint16_t kSelectorPowerController = 1;
constexpr uint16_t kActionHalt = 1;
constexpr uint16_t kActionResume = 2;

const char kAccessWord[8] = {'V', 'a', 'd', 'i', 'd', 'o', 'd', '\0'};

uint32_t ResponseSize(uint16_t command) {
    switch (command) {
        case SMIFCMD_GET_STATUS:
            return kStatusResponse;
        case SMIFCMD_I2C_TRANSACTION:
            return kI2cLength;
        case SMIFCMD_DEVICE_CONTROL:
            return kDeviceControlResponse;
        case SMIFCMD_DEVICE_CONTROL_EX:
            return kDeviceControlExResponse;
        default:
            return SMIF_RESPONSE_HEADER;
    }
}

void SetError(Packet* response, uint32_t code) { PutU32(response->data() + 8, code); }

}  // namespace

std::vector<Packet> CSmifFirmware::Answer(const uint8_t* packet, size_t size) {
    std::vector<Packet> responses;
    if (size < SMIF_REQUEST_HEADER) {
        ++m_pState->malformed;
        return responses;
    }
    ++m_pState->requests;
    if (m_pFaults->silent || TakeCount(&m_pFaults->receiveTimeout)) return responses;

    uint32_t length = GetU16(packet);
    Packet response;
    if (length < SMIF_REQUEST_HEADER || length > size) {
        ++m_pState->malformed;
        uint16_t command = GetU16(packet + 4);
        response.assign(ResponseSize(command), 0);
        PutU16(response.data() + 4, command);
        SetError(&response, SMIF_ERROR_INVALID_PARAMETER);
    } else {
        response = Respond(packet, length);
    }
    PutU16(response.data(), static_cast<uint16_t>(response.size()));
    uint16_t sequence = GetU16(packet + 2);
    PutU16(response.data() + 2, sequence);
    if (TakeCount(&m_pFaults->runt)) PutU16(response.data(), static_cast<uint16_t>(response.size() + 8));

    // Answers to earlier requests that turn up late, oldest first.
    uint32_t stale = m_pFaults->outOfSequence;
    m_pFaults->outOfSequence = 0;
    for (uint32_t i = stale; i > 0; --i) {
        Packet old = response;
        PutU16(old.data() + 2, static_cast<uint16_t>(sequence - i));
        responses.push_back(std::move(old));
    }
    responses.push_back(std::move(response));
    return responses;
}

Packet CSmifFirmware::Respond(const uint8_t* request, uint32_t length) {
    uint16_t command = GetU16(request + 4);
    Packet response(ResponseSize(command), 0);
    PutU16(response.data() + 4, command);
    uint32_t injected = m_pFaults->TakeErrorCode(command);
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
    p[16] = m_Profile.firmwareMinor;
    p[17] = m_Profile.firmwareMajor;
    uint32_t date = static_cast<uint32_t>(m_Profile.firmwareDay) << 17 |
                    static_cast<uint32_t>(m_Profile.firmwareMonth) << 22 |
                    static_cast<uint32_t>(m_Profile.firmwareYear - 1990) << 26;
    PutU32(p + 18, date);
    p[68] = m_Profile.processorType;
    p[71] = m_Profile.processorGeneration;
}

void CSmifFirmware::I2cTransaction(const uint8_t* request, uint32_t length, Packet* response) {
    if (length < kI2cLength) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    if (std::memcmp(request + 12, kAccessWord, sizeof kAccessWord) != 0) {
        SetError(response, SMIF_ERROR_ACCESS_DENIED);
        return;
    }
    uint32_t address = GetU16(request + 20);
    uint32_t bus = request[22];
    uint32_t writeCount = request[23];
    uint32_t readCount = request[24];
    if (writeCount > SMIF_I2C_MAX_BYTES || readCount > SMIF_I2C_MAX_BYTES) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    II2cDevice* device = m_pBus->Find(bus, address);
    uint8_t read[SMIF_I2C_MAX_BYTES] = {};
    // A device that does not acknowledge looks the same as none at all.
    if (device == nullptr || !device->Transfer(request + 25, writeCount, read, readCount)) {
        SetError(response, SMIF_ERROR_NO_DEVICE);
        return;
    }
    uint8_t* p = response->data();
    PutU16(p + 20, static_cast<uint16_t>(address));
    p[22] = static_cast<uint8_t>(bus);
    p[23] = static_cast<uint8_t>(writeCount);
    p[24] = static_cast<uint8_t>(readCount);
    std::memcpy(p + 25, read, readCount);
}

void CSmifFirmware::DeviceControl(const uint8_t* request, uint32_t length, bool extended, Packet* response) {
    if (length < (extended ? kDeviceControlExLength : kDeviceControlLength)) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    uint16_t selector = GetU16(request + 8);
    uint16_t action = GetU16(request + 10);
    if (selector != kSelectorPowerController || (action != kActionHalt && action != kActionResume)) {
        SetError(response, SMIF_ERROR_INVALID_PARAMETER);
        return;
    }
    if (action == kActionHalt) {
        m_pState->halted = true;
        ++m_pState->haltCount;
        m_pState->lastHaltParameter = extended ? GetU32(request + 12) : 0;
    } else {
        m_pState->halted = false;
        ++m_pState->resumeCount;
        for (const auto& device : m_pBus->Devices()) device.second->AccessResumed();
    }
    PutU16(response->data() + 8 + 4, selector);
    PutU16(response->data() + 8 + 6, action);
}

}  // namespace sim

// CChannelInterface: the SMIF exchange and the commands built on it.
#include "channel/channel_interface.h"

#include <cstring>

#include "channel/channel_status.h"
#include "channel/smif.h"
#include "foundation/debug_log.h"
#include "os/clock.h"

// Closing first means a repeated Open never strands the earlier handle. Detection runs only while
// no mode is known. With no mode even after detection the status stays CHIF_DRIVER_NOT_LOADED,
// which CheckDriver and VerifyFirmwareIsAlive read as no driver at all; any other failure still
// counts as a driver that answered.
uint32_t CChannelInterface::Open() {
    Close();
    if (GetChannelDriverMode() == CHANNEL_MODE_NONE) DetectChannelDriver();
    uint32_t status = CHIF_DRIVER_NOT_LOADED;
    if (GetChannelDriverMode() != CHANNEL_MODE_NONE) status = ChannelOpen(&m_Channel);
    if (status != CHIF_SUCCESS || m_Channel == nullptr) {
        DebugLog("CChannelInterface::Open: %s\n", ChannelStatusText(status));
    }
    return status;
}

// Clearing the handle makes a second call do nothing, so Open, CheckDriver, the alive loop and the
// destructor call it whether or not a channel is open.
void CChannelInterface::Close() {
    if (m_Channel == nullptr) return;
    ChannelClose(m_Channel);
    m_Channel = nullptr;
}

// Returns CHIF_DEVICE_NOT_FOUND without a channel. Returns CHIF_INVALID_PARAMETER when the
// request's length field is below the request header or the response buffer is below the response
// header. A transport failure returns the send or receive status. A nonzero error code or too many
// mismatched answers return CHIF_UNSUPPORTED_CODE. The length field also decides how many bytes
// are sent, so the request buffer must hold that many.
uint32_t CChannelInterface::SmifCommand(uint8_t* request, uint8_t* response, uint32_t responseCapacity,
                                        uint32_t timeLimitMs) {
    if (m_Channel == nullptr) return CHIF_DEVICE_NOT_FOUND;
    if (request == nullptr || SmifGet16(request, SMIF_LENGTH_OFFSET) < SMIF_REQUEST_HEADER_SIZE) {
        return CHIF_INVALID_PARAMETER;
    }

    // The counter is 16 bits and wraps from 0xFFFF to 0; the first command of an object carries 0.
    const uint16_t sequence = m_SequenceNumber++;
    SmifPut16(request, SMIF_SEQUENCE_OFFSET, sequence);
    SmifPut16(request, SMIF_RESERVED_OFFSET, 0);
    const uint32_t length = SmifGet16(request, SMIF_LENGTH_OFFSET);

    uint32_t status = CHIF_SUCCESS;
    // Only a full send queue is retried, with a pause between tries, for at most
    // SMIF_SEND_ATTEMPTS sends; any other status ends the loop at once.
    for (uint32_t attempt = 1;; ++attempt) {
        ChannelSend(m_Channel, request, length, &status);
        if (status != CHIF_SEND_FIFO_FULL || attempt == SMIF_SEND_ATTEMPTS) break;
        os::Sleep(SMIF_SEND_RETRY_MS);
    }
    if (status != CHIF_SUCCESS) {
        DebugLog("CChannelInterface::Send: %s\n", ChannelStatusText(status));
        return status;
    }

    for (uint32_t outOfSequence = 0;;) {
        if (m_Channel == nullptr) return CHIF_DEVICE_NOT_FOUND;
        if (response == nullptr || responseCapacity < SMIF_RESPONSE_HEADER_SIZE) return CHIF_INVALID_PARAMETER;
        // Whatever does not arrive reads as zero, never as an earlier answer.
        std::memset(response, 0, responseCapacity);
        const uint32_t received = ChannelRecv(m_Channel, response, responseCapacity, &status, &timeLimitMs);
        if (status == CHIF_SUCCESS) {
            const uint32_t headerLength = SmifGet16(response, SMIF_LENGTH_OFFSET);
            // A packet shorter than its own length field or than the response header is a failure,
            // so no field is read from bytes that never arrived; 12 bytes received with a length
            // field of 20 fails.
            if (received < headerLength || received < SMIF_RESPONSE_HEADER_SIZE) {
                DebugLog("CChannelInterface::Recv: Runt packet (Header length = %d)\n", static_cast<int>(headerLength));
                status = CHIF_MESSAGE_TOO_LARGE;
            }
        }
        if (status != CHIF_SUCCESS) {
            DebugLog("CChannelInterface::Recv: %s\n", ChannelStatusText(status));
            return status;
        }
        const uint16_t answered = SmifGet16(response, SMIF_SEQUENCE_OFFSET);
        // A mismatched sequence number is dropped and the read repeated with the buffer cleared
        // again; after SMIF_OUT_OF_SEQUENCE_LIMIT mismatches the command gives up.
        if (answered == sequence) break;
        DebugLog("CChannelInterface::SmifCommand: Out of sequence response (%04X/%04X)\n",
                 static_cast<unsigned>(sequence), static_cast<unsigned>(answered));
        if (++outOfSequence == SMIF_OUT_OF_SEQUENCE_LIMIT) return CHIF_UNSUPPORTED_CODE;
    }

    // A delivered answer is not enough: the firmware's error code inside it must also be zero.
    const uint32_t errorCode = SmifGet32(response, SMIF_ERROR_CODE_OFFSET);
    if (errorCode != 0) {
        DebugLog("CChannelInterface::SmifCommand: ErrorCode = %08lX\n", static_cast<unsigned long>(errorCode));
        return CHIF_UNSUPPORTED_CODE;
    }
    return CHIF_SUCCESS;
}

// Generation and version are reset first, so any failure leaves 0 and a default version rather
// than an earlier firmware's values. The driver text is only logged, and its failure does not stop
// the status command.
bool CChannelInterface::UpdateORLAVersion() {
    m_Generation = 0;
    m_FirmwareVersion = CFwVersion();
    if (m_Channel == nullptr) {
        DebugLog("CChannelInterface::UpdateORLAVersion: Channel not available\n");
        return false;
    }

    char driver[CHANNEL_DRIVER_INFO_SIZE];
    if (ChannelDriverInfo(m_Channel, driver) == CHIF_SUCCESS) {
        DebugLog("CChannelInterface::UpdateORLAVersion: Driver = %s\n", driver);
    }

    uint8_t request[SMIF_GET_STATUS_REQUEST_SIZE];
    uint8_t response[SMIF_GET_STATUS_RESPONSE_SIZE];
    SmifInitRequest(request, sizeof request, SMIFCMD_GET_STATUS);
    if (SmifCommand(request, response, sizeof response, SMIF_TIME_LIMIT_MS) != CHIF_SUCCESS) {
        DebugLog("CChannelInterface::UpdateORLAVersion: SMIFCMD_GET_STATUS failed\n");
        return false;
    }

    // Types up to 3 give generation 1, type 4 gives 2 and type 5 gives 3. A higher type names its
    // generation in a later byte, where 0 falls back to 3.
    const uint8_t type = response[SMIF_STATUS_TYPE_OFFSET];
    if (type <= 3) {
        m_Generation = 1;
    } else if (type == 4) {
        m_Generation = 2;
    } else if (type == 5) {
        m_Generation = 3;
    } else {
        const uint8_t generation = response[SMIF_STATUS_GENERATION_OFFSET];
        m_Generation = generation != 0 ? generation : 3;
    }

    // Bits 17 to 21 hold the day, 22 to 25 the month, and 26 to 31 the year counted from 1990, so
    // years run from 1990 to 2053; the low 17 bits are not read.
    const uint32_t date = SmifGet32(response, SMIF_STATUS_DATE_OFFSET);
    m_FirmwareVersion.Major = response[SMIF_STATUS_MAJOR_OFFSET];
    m_FirmwareVersion.Minor = response[SMIF_STATUS_MINOR_OFFSET];
    m_FirmwareVersion.Day = static_cast<int32_t>((date >> 17) & 0x1F);
    m_FirmwareVersion.Month = static_cast<int32_t>((date >> 22) & 0x0F);
    m_FirmwareVersion.Year = static_cast<int32_t>(((date >> 26) & 0x3F) + 1990);
    DebugLog("CChannelInterface::UpdateORLAVersion: Firmware = Orla %d v%d.%02d (%02d/%02d/%04d)\n",
             static_cast<int>(m_Generation), m_FirmwareVersion.Major, m_FirmwareVersion.Minor, m_FirmwareVersion.Month,
             m_FirmwareVersion.Day, m_FirmwareVersion.Year);
    return true;
}

// A null read or a zero readCount returns true as soon as the firmware accepts the command, with
// nothing checked or copied.
bool CChannelInterface::I2CTransaction(uint8_t bus, uint16_t address, const uint8_t* write, uint32_t writeCount,
                                       uint8_t* read, uint32_t readCount) {
    if (m_Channel == nullptr) {
        DebugLog("CChannelInterface::I2CTransaction: Channel not available\n");
        return false;
    }
    // The packet has room for 32 bytes each way; a longer transfer would
    // not fit its count byte's promise.
    if (write == nullptr && writeCount != 0) {
        DebugLog("CChannelInterface::I2CTransaction: No write buffer\n");
        return false;
    }
    if (writeCount > SMIF_I2C_DATA_SIZE) {
        DebugLog("CChannelInterface::I2CTransaction: Write too long (%d/32)\n", static_cast<int>(writeCount));
        return false;
    }
    if (readCount > SMIF_I2C_DATA_SIZE) {
        DebugLog("CChannelInterface::I2CTransaction: Read too long (%d/32)\n", static_cast<int>(readCount));
        return false;
    }

    uint8_t request[SMIF_I2C_PACKET_SIZE];
    uint8_t response[SMIF_I2C_PACKET_SIZE];
    SmifInitRequest(request, sizeof request, SMIFCMD_I2C_TRANSACTION);
    std::memcpy(request + SMIF_I2C_ACCESS_OFFSET, SMIF_I2C_ACCESS_WORD, sizeof SMIF_I2C_ACCESS_WORD);
    SmifPut16(request, SMIF_I2C_ADDRESS_OFFSET, address);
    request[SMIF_I2C_BUS_OFFSET] = bus;
    // The narrowing casts keep every value because both counts were bounded just above.
    request[SMIF_I2C_WRITE_COUNT_OFFSET] = static_cast<uint8_t>(writeCount);
    request[SMIF_I2C_READ_COUNT_OFFSET] = static_cast<uint8_t>(readCount);
    if (writeCount > 0) std::memcpy(request + SMIF_I2C_DATA_OFFSET, write, writeCount);

    if (SmifCommand(request, response, sizeof response, SMIF_TIME_LIMIT_MS) != CHIF_SUCCESS) {
        DebugLog("CChannelInterface::I2CTransaction: SMIFCMD_I2C_TRANSACTION failed\n");
        return false;
    }
    if (read == nullptr || readCount == 0) return true;

    // The echoed read count must equal the one asked for: a request for 8 bytes answered with 6
    // fails.
    const uint32_t count = response[SMIF_I2C_READ_COUNT_OFFSET];
    if (count != readCount) {
        DebugLog("CChannelInterface::I2CTransaction: Unexpected response length (%d/%d)\n", static_cast<int>(count),
                 static_cast<int>(readCount));
        return false;
    }
    // The bytes read must have come with the answer, not from its padding.
    const uint32_t headerLength = SmifGet16(response, SMIF_LENGTH_OFFSET);
    if (headerLength < SMIF_I2C_DATA_OFFSET + count) {
        DebugLog("CChannelInterface::I2CTransaction: Runt response (%d/%d)\n", static_cast<int>(headerLength),
                 static_cast<int>(SMIF_I2C_DATA_OFFSET + count));
        return false;
    }
    std::memcpy(read, response + SMIF_I2C_DATA_OFFSET, readCount);
    return true;
}

// Tries the extended control, which carries parameter, and falls back to the short form, which
// does not. On firmware that takes only the short form, the action therefore runs without
// parameter. The caller's name serves only the log lines.
bool CChannelInterface::DeviceControl(const char* caller, uint16_t action, uint32_t parameter) {
    if (m_Channel == nullptr) {
        DebugLog("CChannelInterface::%s: Channel not available\n", caller);
        return false;
    }
    uint8_t request[SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE];
    uint8_t response[SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE];
    SmifInitRequest(request, SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE, SMIFCMD_DEVICE_CONTROL_EX);
    SmifPut16(request, SMIF_DEVICE_SELECTOR_OFFSET, SMIF_DEVICE_POWER_MICRO);
    SmifPut16(request, SMIF_DEVICE_ACTION_OFFSET, action);
    SmifPut32(request, SMIF_DEVICE_PARAMETER_OFFSET, parameter);
    if (SmifCommand(request, response, SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE, SMIF_TIME_LIMIT_MS) == CHIF_SUCCESS) {
        return true;
    }
    // Older firmware knows only the short form.
    SmifInitRequest(request, SMIF_DEVICE_CONTROL_REQUEST_SIZE, SMIFCMD_DEVICE_CONTROL);
    SmifPut16(request, SMIF_DEVICE_SELECTOR_OFFSET, SMIF_DEVICE_POWER_MICRO);
    SmifPut16(request, SMIF_DEVICE_ACTION_OFFSET, action);
    if (SmifCommand(request, response, SMIF_DEVICE_CONTROL_RESPONSE_SIZE, SMIF_TIME_LIMIT_MS) == CHIF_SUCCESS) {
        return true;
    }
    DebugLog("CChannelInterface::%s: SMIFCMD_DEVICE_CONTROL failed\n", caller);
    return false;
}

// The pause follows only a successful halt; a failed halt returns at once.
bool CChannelInterface::HaltDevice() {
    if (!DeviceControl("HaltDevice", SMIF_DEVICE_ACTION_HALT, SMIF_HALT_PARAMETER)) return false;
    // The processor finishes its own traffic to the controller meanwhile.
    os::Sleep(SMIF_HALT_SETTLE_MS);
    return true;
}

bool CChannelInterface::ResumeDevice() { return DeviceControl("ResumeDevice", SMIF_DEVICE_ACTION_RESUME, 0); }

// A stand-in channel driver with a scripted management processor behind it:
// every request sent is kept, and each one queues the answers that Answer
// builds for it (by default one well-formed response of the command's size).
// A receive with nothing queued lets its time limit pass on the virtual
// clock and reports an empty fifo, as a silent firmware would.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "channel/channel_status.h"
#include "channel/smif.h"
#include "os/clock.h"

class CFakeFirmware : public IChannelDriverForTesting {
public:
    using Packet = std::vector<uint8_t>;
    struct Reply {
        uint32_t status;
        Packet bytes;
    };

    explicit CFakeFirmware(os::CVirtualClock* clock) : m_pClock(clock) {
        m_Answer = [](const Packet& request) { return std::vector<Reply>{{CHIF_SUCCESS, Response(request)}}; };
    }

    // A successful response to a request: its sequence number and command,
    // error code 0, the size the command's response has.
    static Packet Response(const Packet& request) {
        const uint16_t command = SmifGet16(request.data(), SMIF_COMMAND_OFFSET);
        uint32_t size = SMIF_RESPONSE_HEADER_SIZE;
        switch (command) {
            case SMIFCMD_GET_STATUS:
                size = SMIF_GET_STATUS_RESPONSE_SIZE;
                break;
            case SMIFCMD_I2C_TRANSACTION:
                size = SMIF_I2C_PACKET_SIZE;
                break;
            case SMIFCMD_DEVICE_CONTROL:
                size = SMIF_DEVICE_CONTROL_RESPONSE_SIZE;
                break;
            case SMIFCMD_DEVICE_CONTROL_EX:
                size = SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE;
                break;
        }
        Packet response(size, 0);
        SmifPut16(response.data(), SMIF_LENGTH_OFFSET, static_cast<uint16_t>(size));
        SmifPut16(response.data(), SMIF_SEQUENCE_OFFSET, SmifGet16(request.data(), SMIF_SEQUENCE_OFFSET));
        SmifPut16(response.data(), SMIF_COMMAND_OFFSET, command);
        return response;
    }

    uint32_t Open() override {
        if (m_OpenStatus == CHIF_SUCCESS) ++m_Opens;
        return m_OpenStatus;
    }
    void Close() override { ++m_Closes; }

    uint32_t Send(const uint8_t* packet, uint32_t length, uint32_t* status) override {
        m_Sent.emplace_back(packet, packet + length);
        *status = CHIF_SUCCESS;
        if (!m_SendStatuses.empty()) {
            *status = m_SendStatuses.front();
            m_SendStatuses.pop_front();
        }
        if (*status != CHIF_SUCCESS) return 0;
        if (!m_Silent) {
            for (Reply& reply : m_Answer(m_Sent.back())) m_Replies.push_back(std::move(reply));
        }
        return length;
    }

    uint32_t Recv(uint8_t* buffer, uint32_t capacity, uint32_t* status, uint32_t timeLimitMs) override {
        if (m_Replies.empty()) {
            if (timeLimitMs != 0xFFFFFFFF) m_pClock->Advance(timeLimitMs);
            *status = CHIF_RECV_FIFO_EMPTY;
            return 0;
        }
        Reply reply = std::move(m_Replies.front());
        m_Replies.pop_front();
        *status = reply.status;
        const uint32_t count = reply.bytes.size() < capacity ? static_cast<uint32_t>(reply.bytes.size()) : capacity;
        if (count > 0) std::memcpy(buffer, reply.bytes.data(), count);
        return count;
    }

    uint32_t DriverInfo(char* text) override {
        std::strcpy(text, "fake driver 1.0");
        return CHIF_SUCCESS;
    }

    // Requests sent with a given command.
    size_t CountSent(uint16_t command) const {
        size_t count = 0;
        for (const Packet& packet : m_Sent) count += SmifGet16(packet.data(), SMIF_COMMAND_OFFSET) == command;
        return count;
    }

    os::CVirtualClock* m_pClock;
    std::function<std::vector<Reply>(const Packet& request)> m_Answer;
    std::deque<uint32_t> m_SendStatuses;  // for the next sends; success after them
    std::deque<Reply> m_Replies;
    std::vector<Packet> m_Sent;
    uint32_t m_OpenStatus = CHIF_SUCCESS;
    bool m_Silent = false;
    int m_Opens = 0;  // channels handed out
    int m_Closes = 0;
};

// A test whose channel object runs over the scripted firmware, on the
// virtual clock. The object is constructed on first use, after a test has
// set up its firmware.
class CFakeFirmwareTest : public ::testing::Test {
protected:
    CFakeFirmwareTest() : m_Fake(&m_Clock) {
        os::SetClock(&m_Clock);
        SetChannelDriverForTesting(&m_Fake);
    }
    ~CFakeFirmwareTest() override {
        m_pChannel.reset();
        SetChannelDriverForTesting(nullptr);
        os::SetClock(nullptr);
    }

    CChannelInterface& Channel() {
        if (!m_pChannel) m_pChannel.reset(new CChannelInterface);
        return *m_pChannel;
    }

    os::CVirtualClock m_Clock;
    CFakeFirmware m_Fake;
    std::unique_ptr<CChannelInterface> m_pChannel;
};

// CChannelInterface's SMIF commands over a scripted firmware.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "channel/channel_interface.h"
#include "channel/channel_status.h"
#include "channel/fake_firmware.h"
#include "channel/smif.h"
#include "os/clock.h"
#include "support/test_log.h"

namespace {

using Packet = CFakeFirmware::Packet;
using Reply = CFakeFirmware::Reply;

// Header fields are little-endian 16-bit words: length at 0, sequence at 2, command at 4.
uint16_t Sequence(const Packet& packet) { return SmifGet16(packet.data(), SMIF_SEQUENCE_OFFSET); }

// Built fresh for each command. The sequence number on the wire comes from SmifCommand, as the
// tests read it back from m_Sent.
Packet GetStatusRequest() {
    Packet request(SMIF_GET_STATUS_REQUEST_SIZE);
    SmifInitRequest(request.data(), SMIF_GET_STATUS_REQUEST_SIZE, SMIFCMD_GET_STATUS);
    return request;
}

class SmifCommandTest : public CFakeFirmwareTest {
protected:
    // Fills the buffer with 0xEE before each command so a test can tell which bytes the interface
    // wrote. The capacity defaults to a get-status response and is passed as the buffer size.
    uint32_t Command(Packet request, uint32_t capacity = SMIF_GET_STATUS_RESPONSE_SIZE) {
        m_Response.assign(capacity, 0xEE);
        return Channel().SmifCommand(request.data(), m_Response.data(), capacity, SMIF_TIME_LIMIT_MS);
    }

    // Shared by every Command call and holds the latest response.
    Packet m_Response;
};

// Building the interface sends exactly one request, a get-status check, and reports READY only
// after it is answered.
TEST_F(SmifCommandTest, ConstructionFindsAnsweringFirmwareReady) {
    CTestLog log;
    EXPECT_EQ(Channel().GetChannelStatus(), CHANNEL_STATUS_READY);
    EXPECT_EQ(log.Text(),
              "CChannelInterface::CChannelInterface()\n"
              "CChannelInterface::CheckDriver: CHIF driver found\n"
              "CChannelInterface::UpdateORLAVersion: Driver = fake driver 1.0\n"
              "CChannelInterface::UpdateORLAVersion: Firmware = Orla 1 v0.00 (00/00/1990)\n"
              "CChannelInterface::CheckDriver: Orla is alive\n");
    ASSERT_EQ(m_Fake.m_Sent.size(), 1u);
    // Length 8 in bytes 0 and 1, sequence 0 in bytes 2 and 3, and the command word in bytes 4 and
    // 5.
    EXPECT_EQ(m_Fake.m_Sent[0], (Packet{8, 0, 0, 0, 2, 0, 0, 0}));
}

// The counter is 16 bits, so m_Sent[i] carries i modulo 65536. Entry 65536 therefore wraps back to
// 0.
TEST_F(SmifCommandTest, SequenceNumbersRunFromZeroAndWrap) {
    Channel();
    // The presence check used number 0.
    for (uint32_t i = 1; i <= 65536; ++i) ASSERT_EQ(Command(GetStatusRequest()), CHIF_SUCCESS) << i;
    ASSERT_EQ(m_Fake.m_Sent.size(), 65537u);
    EXPECT_EQ(Sequence(m_Fake.m_Sent[1]), 1u);
    EXPECT_EQ(Sequence(m_Fake.m_Sent[65535]), 65535u);
    EXPECT_EQ(Sequence(m_Fake.m_Sent[65536]), 0u);
}

// A length of 7 is shorter than the 8-byte header, and a null request is also refused. Both fail
// before sending, so the next accepted request still gets number 1.
TEST_F(SmifCommandTest, RefusedRequestsUseNoSequenceNumber) {
    Channel();
    CTestLog log;
    Packet shortRequest = GetStatusRequest();
    SmifPut16(shortRequest.data(), SMIF_LENGTH_OFFSET, 7);
    EXPECT_EQ(Command(shortRequest), CHIF_INVALID_PARAMETER);
    EXPECT_EQ(Channel().SmifCommand(nullptr, m_Response.data(), 100, SMIF_TIME_LIMIT_MS), CHIF_INVALID_PARAMETER);
    EXPECT_EQ(m_Fake.m_Sent.size(), 1u);
    EXPECT_EQ(log.Text(), "");

    EXPECT_EQ(Command(GetStatusRequest()), CHIF_SUCCESS);
    EXPECT_EQ(Sequence(m_Fake.m_Sent.back()), 1u);
    // The reserved header field is sent as zero.
    EXPECT_EQ(SmifGet16(m_Fake.m_Sent.back().data(), SMIF_RESERVED_OFFSET), 0u);

    // A response buffer too small for the header is found only after the send.
    EXPECT_EQ(Command(GetStatusRequest(), 11), CHIF_INVALID_PARAMETER);
    // The too-small buffer still cost a send and a sequence number.
    EXPECT_EQ(m_Fake.m_Sent.size(), 3u);

    Channel().Close();
    // After Close, the command fails without sending anything.
    EXPECT_EQ(Command(GetStatusRequest()), CHIF_DEVICE_NOT_FOUND);
    EXPECT_EQ(m_Fake.m_Sent.size(), 3u);
}

// The fake sends c.wrong replies whose sequence is off by 0x100 + i before the right one. Up to
// three are dropped and the right answer is still taken. The fourth wrong reply ends the command
// with CHIF_UNSUPPORTED_CODE.
TEST_F(SmifCommandTest, OutOfSequenceResponsesAreDroppedUpToFour) {
    struct Case {
        int wrong;
        uint32_t result;
    } cases[] = {{1, CHIF_SUCCESS}, {3, CHIF_SUCCESS}, {4, CHIF_UNSUPPORTED_CODE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrong);
        Channel();
        m_Fake.m_Replies.clear();
        m_Fake.m_Answer = [&](const Packet& request) {
            std::vector<Reply> replies;
            for (int i = 0; i < c.wrong; ++i) {
                Packet stale = CFakeFirmware::Response(request);
                SmifPut16(stale.data(), SMIF_SEQUENCE_OFFSET, static_cast<uint16_t>(Sequence(request) + 0x100 + i));
                replies.push_back({CHIF_SUCCESS, stale});
            }
            replies.push_back({CHIF_SUCCESS, CFakeFirmware::Response(request)});
            return replies;
        };
        CTestLog log;
        const size_t sent = m_Fake.m_Sent.size();
        EXPECT_EQ(Command(GetStatusRequest()), c.result);
        EXPECT_EQ(m_Fake.m_Sent.size(), sent + 1);  // never sent again
        const uint16_t sequence = Sequence(m_Fake.m_Sent.back());
        char first[100];
        // The first entry shows the expected number and then the received one in hex. For example,
        // request 0x0001 logs (0001/0101).
        std::snprintf(first, sizeof first, "CChannelInterface::SmifCommand: Out of sequence response (%04X/%04X)\n",
                      static_cast<unsigned>(sequence), static_cast<unsigned>(sequence + 0x100));
        EXPECT_TRUE(log.Contains(first)) << log.Text();
        EXPECT_EQ(log.Count("Out of sequence response"), static_cast<size_t>(c.wrong));
    }
}

// A timed-out command's answer arrives first in the queue when the next command is sent. Its older
// sequence number gets it dropped, and major byte 9 marks the current answer as the one copied
// out.
TEST_F(SmifCommandTest, LateAnswerToEarlierCommandIsNotTakenForTheNext) {
    Channel();
    m_Fake.m_Silent = true;
    EXPECT_EQ(Command(GetStatusRequest()), CHIF_RECV_FIFO_EMPTY);
    const Packet late = CFakeFirmware::Response(m_Fake.m_Sent.back());
    m_Fake.m_Silent = false;
    m_Fake.m_Answer = [&](const Packet& request) {
        Packet current = CFakeFirmware::Response(request);
        current[SMIF_STATUS_MAJOR_OFFSET] = 9;
        return std::vector<Reply>{{CHIF_SUCCESS, late}, {CHIF_SUCCESS, current}};
    };
    EXPECT_EQ(Command(GetStatusRequest()), CHIF_SUCCESS);
    EXPECT_EQ(m_Response[SMIF_STATUS_MAJOR_OFFSET], 9);
}

TEST_F(SmifCommandTest, ErrorCodeInResponseFailsTheCommand) {
    Channel();
    m_Fake.m_Answer = [](const Packet& request) {
        Packet response = CFakeFirmware::Response(request);
        SmifPut32(response.data(), SMIF_ERROR_CODE_OFFSET, 5);
        return std::vector<Reply>{{CHIF_SUCCESS, response}};
    };
    CTestLog log;
    // Any nonzero error code in an otherwise valid response fails the command, and the code is
    // logged as eight hex digits.
    EXPECT_EQ(Command(GetStatusRequest()), CHIF_UNSUPPORTED_CODE);
    EXPECT_EQ(log.Text(), "CChannelInterface::SmifCommand: ErrorCode = 00000005\n");
}

TEST_F(SmifCommandTest, ShortResponsesAreRunts) {
    struct Case {
        const char* what;
        uint16_t headerLength;
        size_t received;
        uint32_t result;
    } cases[] = {
        {"shorter than its length", 100, 40, CHIF_MESSAGE_TOO_LARGE},
        {"longer than the buffer", 120, 100, CHIF_MESSAGE_TOO_LARGE},
        {"shorter than a header", 6, 6, CHIF_MESSAGE_TOO_LARGE},
        {"exactly its length", 40, 40, CHIF_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel();
        m_Fake.m_Answer = [&](const Packet& request) {
            Packet response = CFakeFirmware::Response(request);
            SmifPut16(response.data(), SMIF_LENGTH_OFFSET, c.headerLength);
            // The packet is cut to c.received bytes while its header may claim a different length.
            response.resize(c.received);
            return std::vector<Reply>{{CHIF_SUCCESS, response}};
        };
        CTestLog log;
        // A runt logs its header length and then the generic message-too-large text. An exact fit
        // logs nothing.
        EXPECT_EQ(Command(GetStatusRequest()), c.result);
        if (c.result != CHIF_SUCCESS) {
            EXPECT_EQ(log.Text(),
                      "CChannelInterface::Recv: Runt packet (Header length = " + std::to_string(c.headerLength) +
                          ")\nCChannelInterface::Recv: The requested message size is larger than the "
                          "target descriptor size.\n");
        } else {
            EXPECT_EQ(log.Text(), "");
            EXPECT_EQ(m_Response[40], 0);  // nothing of an earlier buffer shows past the answer
        }
    }
}

TEST_F(SmifCommandTest, SilentFirmwareTimesOutAfterTwentySeconds) {
    Channel();
    m_Fake.m_Silent = true;
    CTestLog log;
    const uint32_t start = m_Clock.GetTickCount();
    EXPECT_EQ(Command(GetStatusRequest()), CHIF_RECV_FIFO_EMPTY);
    // The virtual clock shows exactly SMIF_TIME_LIMIT_MS passing before Recv gives up.
    EXPECT_EQ(m_Clock.GetTickCount() - start, SMIF_TIME_LIMIT_MS);
    EXPECT_EQ(log.Text(), "CChannelInterface::Recv: The receive fifo is empty.\n");
}

TEST_F(SmifCommandTest, FullSendQueueIsRetriedTenTimes) {
    struct Case {
        const char* what;
        std::deque<uint32_t> statuses;
        uint32_t result;
        size_t attempts;
        uint64_t sleptMs;
        const char* log;
    } cases[] = {
        {"nine full, then sent", std::deque<uint32_t>(9, CHIF_SEND_FIFO_FULL), CHIF_SUCCESS, 10, 450, ""},
        {"always full", std::deque<uint32_t>(10, CHIF_SEND_FIFO_FULL), CHIF_SEND_FIFO_FULL, 10, 450,
         "CChannelInterface::Send: The send fifo is full.\n"},
        {"other failures are final",
         {CHIF_ADAPTER_RESET},
         CHIF_ADAPTER_RESET,
         1,
         0,
         "CChannelInterface::Send: The target channel has been disconnected due to an adapter reset.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel();
        // One status is used per send attempt. Once the queue is empty the send succeeds, as the
        // first case shows.
        m_Fake.m_SendStatuses = c.statuses;
        const size_t sent = m_Fake.m_Sent.size();
        const uint64_t slept = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_EQ(Command(GetStatusRequest()), c.result);
        EXPECT_EQ(m_Fake.m_Sent.size() - sent, c.attempts);
        EXPECT_EQ(m_Clock.TotalSlept() - slept, c.sleptMs);
        EXPECT_EQ(log.Text(), c.log);
        // All attempts carry the one sequence number.
        EXPECT_EQ(Sequence(m_Fake.m_Sent[sent]), Sequence(m_Fake.m_Sent.back()));
        // Cleared so statuses a case left unused cannot reach the next one.
        m_Fake.m_SendStatuses.clear();
    }
}

class GetStatusTest : public SmifCommandTest {
protected:
    void AnswerStatus(uint8_t type, uint8_t generation, uint8_t major, uint8_t minor, uint32_t date) {
        m_Fake.m_Answer = [=](const Packet& request) {
            Packet response = CFakeFirmware::Response(request);
            response[SMIF_STATUS_TYPE_OFFSET] = type;
            response[SMIF_STATUS_GENERATION_OFFSET] = generation;
            response[SMIF_STATUS_MAJOR_OFFSET] = major;
            response[SMIF_STATUS_MINOR_OFFSET] = minor;
            SmifPut32(response.data(), SMIF_STATUS_DATE_OFFSET, date);
            return std::vector<Reply>{{CHIF_SUCCESS, response}};
        };
    }
};

// Packs the year field at bit 26, the month at bit 22 and the day at bit 17, leaving the low 17
// bits free. The year is read back as field + 1990, so 23 gives 2013, 63 gives 2053, and the
// presence check's 0 gives 1990.
uint32_t Date(uint32_t day, uint32_t month, uint32_t yearField) {
    return (yearField << 26) | (month << 22) | (day << 17);
}

// Types up to 3 give generation 1 whatever the generation byte. Types 4 and 5 give 2 and 3. For
// types 6, 7 and 255 the generation byte changes the result: (6,0)→3, (6,4)→4, (7,0)→3, (7,2)→2
// and (255,9)→9.
TEST_F(GetStatusTest, GenerationFromTypeAndGenerationBytes) {
    struct Case {
        uint8_t type;
        uint8_t generation;
        uint32_t expected;
    } cases[] = {
        {0, 9, 1}, {2, 0, 1}, {3, 7, 1}, {4, 9, 2}, {5, 9, 3}, {6, 0, 3}, {6, 4, 4}, {7, 0, 3}, {7, 2, 2}, {255, 9, 9},
    };
    Channel();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " generation " << int(c.generation));
        AnswerStatus(c.type, c.generation, 1, 2, 0);
        ASSERT_TRUE(Channel().UpdateORLAVersion());
        EXPECT_EQ(Channel().GetGeneration(), c.expected);
    }
}

TEST_F(GetStatusTest, VersionAndDate) {
    AnswerStatus(4, 0, 1, 78, Date(31, 12, 23) | 0x1FFFF);  // the low bits are not part of the date
    CTestLog log;
    Channel();
    const CFwVersion& version = Channel().GetFirmwareVersion();
    EXPECT_EQ(version.Major, 1);
    EXPECT_EQ(version.Minor, 78);
    EXPECT_EQ(version.Day, 31);
    EXPECT_EQ(version.Month, 12);
    EXPECT_EQ(version.Year, 2013);
    // The minor version is printed with two digits, and the date as month/day/year.
    EXPECT_EQ(std::wstring(version.ToString().GetBuffer()), L"1.78 (12/31/2013)");
    EXPECT_TRUE(log.Contains("CChannelInterface::UpdateORLAVersion: Firmware = Orla 2 v1.78 (12/31/2013)\n"));

    AnswerStatus(4, 0, 2, 5, Date(1, 2, 63));
    ASSERT_TRUE(Channel().UpdateORLAVersion());
    EXPECT_EQ(std::wstring(Channel().GetFirmwareVersion().ToString().GetBuffer()), L"2.05 (02/01/2053)");
    EXPECT_EQ(Channel().GetFirmwareVersion().Year, 2053);
}

// A failed refresh zeroes the generation and version instead of keeping the earlier ones.
TEST_F(GetStatusTest, FailureClearsWhatWasRead) {
    AnswerStatus(4, 0, 1, 78, Date(31, 12, 23));
    Channel();
    ASSERT_EQ(Channel().GetGeneration(), 2u);
    m_Fake.m_Silent = true;
    CTestLog log;
    EXPECT_FALSE(Channel().UpdateORLAVersion());
    EXPECT_EQ(Channel().GetGeneration(), 0u);
    EXPECT_EQ(Channel().GetFirmwareVersion().Major, 0);
    EXPECT_EQ(Channel().GetFirmwareVersion().Year, 0);
    EXPECT_TRUE(log.Contains("CChannelInterface::UpdateORLAVersion: SMIFCMD_GET_STATUS failed\n"));

    Channel().Close();
    CTestLog closed;
    EXPECT_FALSE(Channel().UpdateORLAVersion());
    // With the channel closed, nothing is sent and only the unavailability is logged.
    EXPECT_EQ(closed.Text(), "CChannelInterface::UpdateORLAVersion: Channel not available\n");
}

class I2CTransactionTest : public SmifCommandTest {
protected:
    // The device answers with count bytes 0xA0, 0xA1, ... and a header
    // length of its own choosing.
    void AnswerRead(uint8_t count, uint16_t headerLength = SMIF_I2C_PACKET_SIZE) {
        m_Fake.m_Answer = [=](const Packet& request) {
            Packet response = CFakeFirmware::Response(request);
            SmifPut16(response.data(), SMIF_LENGTH_OFFSET, headerLength);
            response[SMIF_I2C_READ_COUNT_OFFSET] = count;
            // Stops at the end of the response packet, so a large count never writes past it.
            for (uint8_t i = 0; i < count && SMIF_I2C_DATA_OFFSET + i < response.size(); ++i) {
                response[SMIF_I2C_DATA_OFFSET + i] = static_cast<uint8_t>(0xA0 + i);
            }
            return std::vector<Reply>{{CHIF_SUCCESS, response}};
        };
    }
};

// Only as many bytes as were asked for are copied into read, so read[3] keeps 0x77.
TEST_F(I2CTransactionTest, RequestLayoutAndReadBack) {
    Channel();
    AnswerRead(3);
    const uint8_t write[2] = {0x10, 0x22};
    uint8_t read[4] = {0, 0, 0, 0x77};
    ASSERT_TRUE(Channel().I2CTransaction(5, 0x1234, write, 2, read, 3));
    EXPECT_EQ(read[0], 0xA0);
    EXPECT_EQ(read[2], 0xA2);
    EXPECT_EQ(read[3], 0x77);

    const Packet& request = m_Fake.m_Sent.back();
    ASSERT_EQ(request.size(), 57u);
    Packet expected(57, 0);
    SmifPut16(expected.data(), 0, 57);
    SmifPut16(expected.data(), 2, Sequence(request));
    SmifPut16(expected.data(), 4, 0x72);
    // An eight-byte constant, the seven characters and their terminating zero, is placed at byte
    // 12.
    std::memcpy(&expected[12], "Vadidod", 8);
    // The address goes little-endian at 20 and 21. Then come the first argument at 22, the write
    // count at 23, the read count at 24, and the write data from byte 25.
    expected[20] = 0x34;
    expected[21] = 0x12;
    expected[22] = 5;
    expected[23] = 2;
    expected[24] = 3;
    expected[25] = 0x10;
    expected[26] = 0x22;
    EXPECT_EQ(request, expected);
}

TEST_F(I2CTransactionTest, RefusedAndFailedTransactions) {
    struct Case {
        const char* what;
        uint32_t writeCount;
        uint32_t readCount;
        int answered;  // bytes the device says it read; -1: the firmware is silent
        uint16_t headerLength;
        bool result;
        bool sent;
        const char* log;
    } cases[] = {
        {"two of three bytes", 1, 3, 2, 57, false, true,
         "CChannelInterface::I2CTransaction: Unexpected response length (2/3)\n"},
        {"more than asked", 1, 3, 4, 57, false, true,
         "CChannelInterface::I2CTransaction: Unexpected response length (4/3)\n"},
        {"data missing from the answer", 1, 3, 3, 26, false, true,
         "CChannelInterface::I2CTransaction: Runt response (26/28)\n"},
        {"write longer than its field", 33, 0, 0, 57, false, false,
         "CChannelInterface::I2CTransaction: Write too long (33/32)\n"},
        {"read longer than its field", 1, 33, 33, 57, false, false,
         "CChannelInterface::I2CTransaction: Read too long (33/32)\n"},
        {"write only: the count is not looked at", 32, 0, 5, 57, true, true, ""},
        {"full field both ways", 32, 32, 32, 57, true, true, ""},
        {"silent firmware", 1, 1, -1, 57, false, true,
         "CChannelInterface::Recv: The receive fifo is empty.\n"
         "CChannelInterface::I2CTransaction: SMIFCMD_I2C_TRANSACTION failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel();
        // A silent firmware makes Recv time out first, and then the transaction's own failure is
        // logged.
        m_Fake.m_Silent = c.answered < 0;
        AnswerRead(static_cast<uint8_t>(c.answered < 0 ? 0 : c.answered), c.headerLength);
        uint8_t write[40] = {};
        uint8_t read[40] = {};
        const size_t sent = m_Fake.m_Sent.size();
        CTestLog log;
        EXPECT_EQ(Channel().I2CTransaction(1, 0x50, write, c.writeCount, read, c.readCount), c.result);
        EXPECT_EQ(m_Fake.m_Sent.size() - sent, c.sent ? 1u : 0u);
        EXPECT_EQ(log.Text(), c.log);
        if (!c.result) {
            EXPECT_EQ(read[0], 0);  // nothing handed out
        }
    }
}

TEST_F(I2CTransactionTest, NoChannel) {
    Channel().Close();
    CTestLog log;
    uint8_t read[1];
    // A null write buffer with a count of 0 is accepted as an argument. The failure comes from the
    // closed channel.
    EXPECT_FALSE(Channel().I2CTransaction(1, 0x50, nullptr, 0, read, 1));
    EXPECT_EQ(log.Text(), "CChannelInterface::I2CTransaction: Channel not available\n");
}

class DeviceControlTest : public SmifCommandTest {
protected:
    // Error codes for the long and the short form.
    void AnswerControl(uint32_t exError, uint32_t shortError) {
        m_Fake.m_Answer = [=](const Packet& request) {
            Packet response = CFakeFirmware::Response(request);
            const uint16_t command = SmifGet16(request.data(), SMIF_COMMAND_OFFSET);
            if (command == SMIFCMD_DEVICE_CONTROL_EX) SmifPut32(response.data(), SMIF_ERROR_CODE_OFFSET, exError);
            if (command == SMIFCMD_DEVICE_CONTROL) SmifPut32(response.data(), SMIF_ERROR_CODE_OFFSET, shortError);
            return std::vector<Reply>{{CHIF_SUCCESS, response}};
        };
    }
};

// The long form, 20 bytes with command 0x8C, is always tried first. The 12-byte short form, 0x8B,
// is sent only when the long form returns an error code. Only a successful halt waits
// SMIF_HALT_SETTLE_MS.
TEST_F(DeviceControlTest, HaltPrefersLongFormAndWaitsFiveSeconds) {
    struct Case {
        const char* what;
        uint32_t exError;
        uint32_t shortError;
        bool result;
        size_t shortSent;
        const char* lastLog;
    } cases[] = {
        {"long form answered", 0, 0, true, 0, nullptr},
        {"older firmware: short form", 1, 0, true, 1, nullptr},
        {"neither", 1, 1, false, 1, "CChannelInterface::HaltDevice: SMIFCMD_DEVICE_CONTROL failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Channel();
        AnswerControl(c.exError, c.shortError);
        m_Fake.m_Sent.clear();
        const uint32_t start = m_Clock.GetTickCount();
        CTestLog log;
        EXPECT_EQ(Channel().HaltDevice(), c.result);
        if (c.result) {
            EXPECT_GE(m_Clock.GetTickCount() - start, SMIF_HALT_SETTLE_MS);
        } else {
            EXPECT_EQ(m_Clock.GetTickCount() - start, 0u);
        }
        ASSERT_GE(m_Fake.m_Sent.size(), 1u);
        const Packet& ex = m_Fake.m_Sent[0];
        // Byte 10 is 1 for halt. The long form also carries a 32-bit value at byte 12, which
        // resume sends as 0.
        EXPECT_EQ(ex, (Packet{20, 0, ex[2], ex[3], 0x8C, 0, 0, 0, 1, 0, 1, 0, 0x2C, 1, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(m_Fake.CountSent(SMIFCMD_DEVICE_CONTROL), c.shortSent);
        if (c.shortSent) {
            const Packet& brief = m_Fake.m_Sent[1];
            EXPECT_EQ(brief, (Packet{12, 0, brief[2], brief[3], 0x8B, 0, 0, 0, 1, 0, 1, 0}));
        }
        if (c.lastLog) {
            const std::string text = log.Text();
            EXPECT_EQ(text.substr(text.size() - std::strlen(c.lastLog)), c.lastLog);
        }
    }
}

TEST_F(DeviceControlTest, ResumeDoesNotWait) {
    Channel();
    AnswerControl(1, 0);
    m_Fake.m_Sent.clear();
    const uint32_t start = m_Clock.GetTickCount();
    EXPECT_TRUE(Channel().ResumeDevice());
    EXPECT_EQ(m_Clock.GetTickCount() - start, 0u);
    ASSERT_EQ(m_Fake.m_Sent.size(), 2u);
    // Byte 10 is 2 for resume in both forms. The long form failed here, so the short form
    // followed, with no settling wait.
    EXPECT_EQ(m_Fake.m_Sent[0][10], 2);
    EXPECT_EQ(SmifGet32(m_Fake.m_Sent[0].data(), 12), 0u);
    EXPECT_EQ(m_Fake.m_Sent[1][10], 2);

    AnswerControl(1, 1);
    CTestLog log;
    EXPECT_FALSE(Channel().ResumeDevice());
    EXPECT_TRUE(log.Contains("CChannelInterface::ResumeDevice: SMIFCMD_DEVICE_CONTROL failed\n"));
}

TEST_F(DeviceControlTest, NoChannel) {
    Channel().Close();
    CTestLog log;
    EXPECT_FALSE(Channel().HaltDevice());
    EXPECT_FALSE(Channel().ResumeDevice());
    // With no channel, both calls fail without sending and log only the unavailability.
    EXPECT_EQ(log.Text(),
              "CChannelInterface::HaltDevice: Channel not available\n"
              "CChannelInterface::ResumeDevice: Channel not available\n");
}

}  // namespace

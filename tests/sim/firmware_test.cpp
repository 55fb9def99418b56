// The management processor's firmware: its answers to each command, the I2C
// routing, halt and resume, malformed requests, and the injected faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/i2c_bus.h"
#include "sim/config/profile.h"
#include "sim/board/registers_device.h"
#include "sim/processor/smif_firmware.h"
#include "sim_test_support.h"

namespace {

using simtest::ErrorCode;
using simtest::Request;
using simtest::Sequence;

// Each test gets a fresh fixture, so profile edits, fault settings and processor counters start
// from their defaults and never carry over between tests.
class FirmwareTest : public ::testing::Test {
protected:
    // Puts a registers device at bus 2, address 0x40, with register 0 starting at A1 B2 C3. It
    // shares m_Faults with the firmware, and the I2C tests below address exactly this bus and
    // address.
    FirmwareTest() {
        std::string error;
        m_Bus.Attach(2, 0x40, sim::CreateI2cDevice("registers", {{"registers", "a1b2c3"}}, &m_Faults, &error));
    }

    // Returns every packet the firmware produces for the bytes: none when an answer is withheld,
    // and several when stale answers are injected.
    std::vector<sim::Packet> Send(const std::vector<uint8_t>& packet) {
        return m_Firmware.Answer(packet.data(), packet.size());
    }
    // The one answer a request gets.
    sim::Packet Ask(const std::vector<uint8_t>& packet) {
        std::vector<sim::Packet> answers = Send(packet);
        EXPECT_EQ(1u, answers.size());
        // When no answer came, a zeroed 12-byte packet is returned so that the caller's header
        // accessors still have bytes to read after the failed expectation.
        return answers.empty() ? sim::Packet(12, 0) : answers.front();
    }

    sim::CProfile m_Profile;
    sim::CFaultPlan m_Faults;
    sim::CI2cBus m_Bus;
    sim::CProcessorState m_State;
    // Declared after the profile, fault plan, bus and state because members are built in
    // declaration order, and the firmware is handed all four of them.
    sim::CSmifFirmware m_Firmware{m_Profile, &m_Faults, &m_Bus, &m_State};
};

TEST_F(FirmwareTest, StatusCarriesVersionDateAndIdentity) {
    m_Profile.processorType = 6;
    m_Profile.processorGeneration = 4;
    m_Profile.firmwareMajor = 1;
    m_Profile.firmwareMinor = 78;
    m_Profile.firmwareYear = 2053;
    m_Profile.firmwareMonth = 2;
    m_Profile.firmwareDay = 1;
    // The answer is a 100-byte packet whose header echoes the length, sequence and command. The
    // firmware minor number sits at byte 16 and the major at 17; with year 2053 the year field
    // holds 2053 - 1990 = 63.
    sim::Packet status = Ask(Request(SMIFCMD_GET_STATUS, 0xBEEF));
    ASSERT_EQ(100u, status.size());
    EXPECT_EQ(100, simtest::Length(status));
    EXPECT_EQ(0xBEEF, Sequence(status));
    EXPECT_EQ(SMIFCMD_GET_STATUS, simtest::Command(status));
    EXPECT_EQ(0u, ErrorCode(status));
    EXPECT_EQ(78, status[16]);
    EXPECT_EQ(1, status[17]);
    // Day in bits 17-21, month 22-25, year from 1990 in 26-31, unaligned at 18.
    EXPECT_EQ(1u << 17 | 2u << 22 | 63u << 26, sim::GetU32(status.data() + 18));
    EXPECT_EQ(6, status[68]);
    EXPECT_EQ(4, status[71]);
    // Each answered request bumps the requests counter, so this one request leaves it at 1.
    EXPECT_EQ(1u, m_State.requests);
}

TEST_F(FirmwareTest, I2cTransactionsReachTheRegistersDevice) {
    // The first payload byte 0x10 picks the register, so 0x55 and 0x66 go into registers 0x10 and
    // 0x11. A write-only answer still has the full 57 bytes, with a zero read count at byte 24.
    sim::Packet write = Ask(simtest::I2cRequest(1, 2, 0x40, {0x10, 0x55, 0x66}, 0));
    EXPECT_EQ(0u, ErrorCode(write));
    EXPECT_EQ(57u, write.size());
    EXPECT_EQ(0, write[24]);

    // Writing 0x0F moves the register pointer, so the 4 bytes read are registers 0x0F to 0x12
    // (0x00, 0x55, 0x66, 0x00), copied into the answer from byte 25 on.
    sim::Packet read = Ask(simtest::I2cRequest(2, 2, 0x40, {0x0F}, 4));
    EXPECT_EQ(0u, ErrorCode(read));
    EXPECT_EQ(4, read[24]);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x55, 0x66, 0x00}),
              std::vector<uint8_t>(read.begin() + 25, read.begin() + 29));

    // A read alone goes on from where the last one stopped; register 0 keeps
    // the profile's initial bytes.
    sim::Packet next = Ask(simtest::I2cRequest(3, 2, 0x40, {}, 1));
    // The last read stopped after register 0x12, so this one-byte read gets register 0x13, which
    // is still zero.
    EXPECT_EQ(0x00, next[25]);
    sim::Packet initial = Ask(simtest::I2cRequest(4, 2, 0x40, {0x00}, 3));
    EXPECT_EQ((std::vector<uint8_t>{0xA1, 0xB2, 0xC3}),
              std::vector<uint8_t>(initial.begin() + 25, initial.begin() + 28));
}

TEST_F(FirmwareTest, I2cRequestsThatCannotBeCarriedOut) {
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        uint32_t error;
    };
    // Each case starts from a valid request that writes one byte and reads one, then breaks a
    // single field: the access word at byte 12, the write count at byte 23, the read count at byte
    // 24, or the length field.
    std::vector<uint8_t> badWord = simtest::I2cRequest(1, 2, 0x40, {0}, 1);
    badWord[12] = 'X';
    std::vector<uint8_t> tooManyWrites = simtest::I2cRequest(1, 2, 0x40, {0}, 1);
    // 33 is one past what the firmware takes in either direction.
    tooManyWrites[23] = 33;
    std::vector<uint8_t> tooManyReads = simtest::I2cRequest(1, 2, 0x40, {0}, 1);
    tooManyReads[24] = 33;
    std::vector<uint8_t> shortRequest = simtest::I2cRequest(1, 2, 0x40, {0}, 1);
    // A length of 40 is below the 57 bytes an I2C request needs.
    sim::PutU16(shortRequest.data(), 40);
    const Case cases[] = {
        {"other bus", simtest::I2cRequest(1, 3, 0x40, {0}, 1), SMIF_ERROR_NO_DEVICE},
        {"other address", simtest::I2cRequest(1, 2, 0x41, {0}, 1), SMIF_ERROR_NO_DEVICE},
        {"33 bytes to write", tooManyWrites, SMIF_ERROR_INVALID_PARAMETER},
        {"33 bytes to read", tooManyReads, SMIF_ERROR_INVALID_PARAMETER},
        {"no access word", badWord, SMIF_ERROR_ACCESS_DENIED},
        {"request shorter than 57 bytes", shortRequest, SMIF_ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        sim::Packet answer = Ask(c.request);
        EXPECT_EQ(c.error, ErrorCode(answer)) << c.what;
        // A refused request reports no bytes read.
        EXPECT_EQ(0, answer[24]) << c.what;
    }
    // Register 0 still holds its initial byte, so none of the refused requests wrote to the
    // device.
    EXPECT_EQ(0xA1, static_cast<sim::CRegistersDevice*>(m_Bus.Find(2, 0x40))->Registers()[0]);
}

TEST_F(FirmwareTest, HaltAndResumeAreRecorded) {
    // Operation 1 halts and 2 resumes. The extended form (true) gets a 68-byte answer and the
    // plain one 64 bytes, and the halt records 300 as its parameter.
    sim::Packet halt = Ask(simtest::DeviceControl(1, true, 1));
    EXPECT_EQ(68u, halt.size());
    EXPECT_EQ(0u, ErrorCode(halt));
    EXPECT_TRUE(m_State.halted);
    EXPECT_EQ(300u, m_State.lastHaltParameter);
    sim::Packet resume = Ask(simtest::DeviceControl(2, false, 2));
    EXPECT_EQ(64u, resume.size());
    EXPECT_EQ(0u, ErrorCode(resume));
    EXPECT_FALSE(m_State.halted);
    // A plain halt works too. Halts and resumes are counted separately, which gives 2 and 1 here.
    Ask(simtest::DeviceControl(3, false, 1));
    EXPECT_TRUE(m_State.halted);
    EXPECT_EQ(2u, m_State.haltCount);
    EXPECT_EQ(1u, m_State.resumeCount);

    // An operation of 3, or a fourth argument of 2, is refused and leaves the halted state as it
    // was.
    EXPECT_EQ(SMIF_ERROR_INVALID_PARAMETER, ErrorCode(Ask(simtest::DeviceControl(4, true, 3))));
    EXPECT_EQ(SMIF_ERROR_INVALID_PARAMETER, ErrorCode(Ask(simtest::DeviceControl(5, true, 2, 2))));
    EXPECT_TRUE(m_State.halted);
}

TEST_F(FirmwareTest, AnOlderFirmwareRefusesTheExtendedDeviceControl) {
    // With the extended form switched off in the profile, the extended halt fails with code 1 and
    // changes nothing, while the plain halt still goes through.
    m_Profile.deviceControlEx = false;
    sim::Packet answer = Ask(simtest::DeviceControl(1, true, 1));
    EXPECT_EQ(1u, ErrorCode(answer));
    EXPECT_FALSE(m_State.halted);
    EXPECT_EQ(0u, ErrorCode(Ask(simtest::DeviceControl(2, false, 1))));
    EXPECT_TRUE(m_State.halted);
}

TEST_F(FirmwareTest, UnknownAndMalformedRequests) {
    // An unknown command gets a header-only 12-byte answer that echoes its sequence and command.
    sim::Packet unknown = Ask(Request(0x0099, 9));
    EXPECT_EQ(12u, unknown.size());
    EXPECT_EQ(9, Sequence(unknown));
    EXPECT_EQ(0x0099, simtest::Command(unknown));
    EXPECT_EQ(SMIF_ERROR_UNKNOWN_COMMAND, ErrorCode(unknown));

    // Fewer than 8 bytes: not a request at all.
    std::vector<uint8_t> runt = Request(SMIFCMD_GET_STATUS, 1);
    // Passing only 7 of the request's bytes leaves it shorter than the 8-byte header, so nothing
    // is answered at all.
    EXPECT_TRUE(m_Firmware.Answer(runt.data(), 7).empty());
    // A length field beyond the bytes that came, or below the header.
    for (uint16_t length : {uint16_t{9}, uint16_t{7}}) {
        std::vector<uint8_t> request = Request(SMIFCMD_GET_STATUS, 5);
        sim::PutU16(request.data(), length);
        sim::Packet answer = Ask(request);
        EXPECT_EQ(5, Sequence(answer)) << length;
        EXPECT_EQ(SMIF_ERROR_INVALID_PARAMETER, ErrorCode(answer)) << length;
    }
    // The runt and the two bad lengths each count as malformed, 3 in all.
    EXPECT_EQ(3u, m_State.malformed);
}

TEST_F(FirmwareTest, WithheldAnswers) {
    // A receiveTimeout of 2 swallows the next two answers; the third request is then answered
    // normally.
    m_Faults.receiveTimeout = 2;
    EXPECT_TRUE(Send(Request(SMIFCMD_GET_STATUS, 1)).empty());
    EXPECT_TRUE(Send(Request(SMIFCMD_GET_STATUS, 2)).empty());
    EXPECT_EQ(3, Sequence(Ask(Request(SMIFCMD_GET_STATUS, 3))));

    // With silent set, every answer is withheld, for status and device control alike.
    m_Faults.silent = true;
    EXPECT_TRUE(Send(Request(SMIFCMD_GET_STATUS, 4)).empty());
    EXPECT_TRUE(Send(simtest::DeviceControl(5, true, 1)).empty());
    // Nothing reached the device behind it.
    EXPECT_EQ(0u, m_State.haltCount);
}

TEST_F(FirmwareTest, ErrorCodesHitTheirCommandForTheirCount) {
    std::string error;
    // The string reads as command, code and count. The two device-control requests get code 5 and
    // are not carried out, the third succeeds, and the entry is then dropped from the plan. The
    // status request is untouched throughout.
    ASSERT_TRUE(m_Faults.Set("errorCodes", "0x8C:5:2", &error)) << error;
    EXPECT_EQ(0u, ErrorCode(Ask(Request(SMIFCMD_GET_STATUS, 1))));
    EXPECT_EQ(5u, ErrorCode(Ask(simtest::DeviceControl(2, true, 1))));
    EXPECT_EQ(5u, ErrorCode(Ask(simtest::DeviceControl(3, true, 1))));
    EXPECT_EQ(0u, m_State.haltCount);
    EXPECT_EQ(0u, ErrorCode(Ask(simtest::DeviceControl(4, true, 1))));
    EXPECT_EQ(1u, m_State.haltCount);
    EXPECT_TRUE(m_Faults.errorCodes.empty());

    // Without a count it lasts.
    ASSERT_TRUE(m_Faults.Set("errorCodes", nlohmann::json{{{"command", 2}, {"code", 7}}}, &error)) << error;
    // The status requests carry command 2, so all five fail with code 7.
    for (uint16_t sequence = 0; sequence < 5; ++sequence) {
        EXPECT_EQ(7u, ErrorCode(Ask(Request(SMIFCMD_GET_STATUS, sequence))));
    }
}

TEST_F(FirmwareTest, StaleAnswersComeBeforeTheRealOne) {
    // Three stale answers come before the real one, counting back from its sequence and wrapping
    // at 16 bits: 1-3, 1-2 and 1-1 give 0xFFFE, 0xFFFF and 0x0000, and the real answer carries
    // 0x0001.
    m_Faults.outOfSequence = 3;
    std::vector<sim::Packet> answers = Send(Request(SMIFCMD_GET_STATUS, 1));
    ASSERT_EQ(4u, answers.size());
    EXPECT_EQ(0xFFFE, Sequence(answers[0]));
    EXPECT_EQ(0xFFFF, Sequence(answers[1]));
    EXPECT_EQ(0x0000, Sequence(answers[2]));
    EXPECT_EQ(0x0001, Sequence(answers[3]));
    for (const sim::Packet& answer : answers) EXPECT_EQ(100u, answer.size());
    // One request uses the fault up, so the next request gets a single answer.
    EXPECT_EQ(1u, Send(Request(SMIFCMD_GET_STATUS, 2)).size());
}

TEST_F(FirmwareTest, RuntAnswersClaimMoreThanTheyHold) {
    // A runt count of 1 affects one answer: it keeps its 100 bytes but its length field claims
    // 108. The next answer is back to 100.
    m_Faults.runt = 1;
    sim::Packet runt = Ask(Request(SMIFCMD_GET_STATUS, 1));
    EXPECT_EQ(100u, runt.size());
    EXPECT_EQ(108, simtest::Length(runt));
    EXPECT_EQ(100, simtest::Length(Ask(Request(SMIFCMD_GET_STATUS, 2))));
}

}  // namespace

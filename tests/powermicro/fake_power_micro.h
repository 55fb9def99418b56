// A power micro-controller behind the scripted firmware: it decodes each I2C
// transaction request, answers register reads and writes from a register
// file with proper checksums, takes records, and keeps a trace. Faults are
// scripted per transaction; status reads can be scripted apart from the
// register file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "channel/fake_firmware.h"
#include "channel/smif.h"
#include "os/clock.h"

class CFakePowerMicro {
public:
    using Packet = CFakeFirmware::Packet;
    using Reply = CFakeFirmware::Reply;

    enum class Fault { None, Nak, BadChecksum };

    struct Transaction {
        uint8_t bus;
        uint16_t address;
        Packet write;
        uint32_t readCount;
        uint32_t tick;  // the clock when it arrived
    };

    // Takes over the firmware's I2C transactions; other commands keep their
    // plain answers.
    explicit CFakePowerMicro(CFakeFirmware& firmware) {
        firmware.m_Answer = [this](const Packet& request) {
            if (SmifGet16(request.data(), SMIF_COMMAND_OFFSET) != SMIFCMD_I2C_TRANSACTION) {
                return std::vector<Reply>{{0, CFakeFirmware::Response(request)}};
            }
            return std::vector<Reply>{{0, Answer(request)}};
        };
    }

    // The trace in short form: "R 6A" a register read, "W 16=0081" a
    // register write, "D :00000001FF" any other write (records, the reset
    // packet) as its record text.
    std::vector<std::string> Trace() const {
        std::vector<std::string> lines;
        for (const Transaction& t : m_Trace) lines.push_back(Describe(t));
        return lines;
    }
    size_t Count(const std::string& line) const {
        size_t count = 0;
        for (const Transaction& t : m_Trace) count += Describe(t) == line;
        return count;
    }

    std::array<uint16_t, 256> m_Registers{};
    std::deque<uint16_t> m_StatusAnswers;  // status reads take these first
    std::deque<Fault> m_Faults;            // one per transaction, then none
    // Called after a register write has been stored.
    std::function<void(uint8_t reg, uint16_t value)> m_OnWrite;
    std::vector<Transaction> m_Trace;

private:
    static std::string Describe(const Transaction& t) {
        char text[100];
        if (t.write.size() == 2 && t.readCount == 3) {
            std::snprintf(text, sizeof text, "R %02X", static_cast<unsigned>(t.write[0]));
            return text;
        }
        if (t.write.size() == 4 && t.readCount == 1) {
            std::snprintf(text, sizeof text, "W %02X=%04X", static_cast<unsigned>(t.write[0]),
                          static_cast<unsigned>(t.write[1] | t.write[2] << 8));
            return text;
        }
        std::string line = "D :";
        for (uint8_t byte : t.write) {
            std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(byte));
            line += text;
        }
        if (t.readCount != 0) line += " +" + std::to_string(t.readCount);
        return line;
    }

    Packet Answer(const Packet& request) {
        Transaction t;
        t.address = SmifGet16(request.data(), SMIF_I2C_ADDRESS_OFFSET);
        t.bus = request[SMIF_I2C_BUS_OFFSET];
        const uint32_t writeCount = request[SMIF_I2C_WRITE_COUNT_OFFSET];
        t.write.assign(request.begin() + SMIF_I2C_DATA_OFFSET, request.begin() + SMIF_I2C_DATA_OFFSET + writeCount);
        t.readCount = request[SMIF_I2C_READ_COUNT_OFFSET];
        t.tick = os::GetTickCount();
        m_Trace.push_back(t);

        Fault fault = Fault::None;
        if (!m_Faults.empty()) {
            fault = m_Faults.front();
            m_Faults.pop_front();
        }
        Packet response = CFakeFirmware::Response(request);
        if (fault == Fault::Nak) {
            SmifPut32(response.data(), SMIF_ERROR_CODE_OFFSET, 1);
            return response;
        }
        const uint8_t bad = fault == Fault::BadChecksum ? 1 : 0;
        uint8_t* read = response.data() + SMIF_I2C_DATA_OFFSET;
        response[SMIF_I2C_READ_COUNT_OFFSET] = static_cast<uint8_t>(t.readCount);
        if (writeCount == 2 && t.readCount == 3) {
            uint16_t value = m_Registers[t.write[0]];
            if (t.write[0] == 0 && !m_StatusAnswers.empty()) {
                value = m_StatusAnswers.front();
                m_StatusAnswers.pop_front();
            }
            read[0] = static_cast<uint8_t>(value);
            read[1] = static_cast<uint8_t>(value >> 8);
            read[2] = static_cast<uint8_t>(0x100 - read[0] - read[1] + bad);
        } else if (writeCount == 4 && t.readCount == 1) {
            const uint8_t sum = static_cast<uint8_t>(t.write[0] + t.write[1] + t.write[2]);
            read[0] = static_cast<uint8_t>(0x100 - sum + bad);
            if (bad == 0) {
                m_Registers[t.write[0]] = static_cast<uint16_t>(t.write[1] | t.write[2] << 8);
                if (m_OnWrite) m_OnWrite(t.write[0], m_Registers[t.write[0]]);
            }
        }
        return response;
    }
};

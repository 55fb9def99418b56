// A power controller model on its own, driven by raw I2C transactions as the
// management processor would pass them on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/config/fault_plan.h"
#include "sim/board/i2c_bus.h"
#include "sim/board/power_controller.h"

namespace simtest {

// A decoded record with its checksum.
inline std::vector<uint8_t> MakeRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> record(4 + data.size());
    record[0] = static_cast<uint8_t>(data.size());
    record[1] = static_cast<uint8_t>(address >> 8);
    record[2] = static_cast<uint8_t>(address);
    record[3] = type;
    std::copy(data.begin(), data.end(), record.begin() + 4);
    unsigned sum = 0;
    for (uint8_t byte : record) sum += byte;
    record.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return record;
}

// ":LLAAAATT...CC" to its bytes.
inline std::vector<uint8_t> DecodeHexLine(const std::string& line) {
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::strtoul(line.substr(i, 2).c_str(), nullptr, 16)));
    }
    return bytes;
}

class CControllerRig {
public:
    // A controller of its own, with a fault plan of its own.
    explicit CControllerRig(const nlohmann::json& settings) {
        m_pOwned = sim::CreateI2cDevice("powerController", settings, &m_Faults, &m_Error);
        m_pDevice = m_pOwned.get();
        m_pController = dynamic_cast<sim::CPowerController*>(m_pDevice);
    }
    // Someone else's controller (a machine's), with that one's fault plan.
    explicit CControllerRig(sim::II2cDevice* device)
        : m_pDevice(device), m_pController(dynamic_cast<sim::CPowerController*>(device)) {}

    bool Ok() const { return m_pController != nullptr; }
    const std::string& Error() const { return m_Error; }
    sim::CPowerController& Controller() { return *m_pController; }
    sim::CFaultPlan& Faults() { return m_Faults; }

    // One transaction; false when not acknowledged.
    bool Transfer(const std::vector<uint8_t>& write, size_t readCount, std::vector<uint8_t>* read) {
        read->assign(readCount, 0);
        return m_pDevice->Transfer(write.data(), write.size(), read->data(), readCount);
    }
    // A register read whose answer adds up; false otherwise.
    bool Read(uint8_t number, uint16_t* value) {
        std::vector<uint8_t> answer;
        if (!Transfer({number, static_cast<uint8_t>(0x100 - number)}, 3, &answer)) return false;
        if (static_cast<uint8_t>(answer[0] + answer[1] + answer[2]) != 0) return false;
        *value = static_cast<uint16_t>(answer[0] | answer[1] << 8);
        return true;
    }
    uint16_t Read(uint8_t number) {
        uint16_t value = 0xDEAD;
        EXPECT_TRUE(Read(number, &value)) << "register " << int(number);
        return value;
    }
    uint16_t Status() { return Read(sim::CPowerController::STATUS_REGISTER); }
    // A register write echoed right; false otherwise.
    bool Write(uint8_t number, uint16_t value) {
        uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
        uint8_t checksum = static_cast<uint8_t>(0x100 - ((number + low + high) & 0xFF));
        std::vector<uint8_t> echo;
        return Transfer({number, low, high, checksum}, 1, &echo) && echo[0] == checksum;
    }
    bool Send(const std::vector<uint8_t>& record) {
        std::vector<uint8_t> nothing;
        return Transfer(record, 0, &nothing);
    }
    // The programming status once the record's programming has ended.
    uint8_t ProgrammingResult() {
        for (int polls = 0; polls < 100; ++polls) {
            uint16_t status = Status();
            if ((status & 0x07) != sim::CPowerController::IN_PROGRESS) return status & 0x07;
        }
        ADD_FAILURE() << "programming never ends";
        return 0xFF;
    }
    // Sends a record and waits for its result.
    uint8_t Program(const std::vector<uint8_t>& record) {
        EXPECT_TRUE(Send(record));
        return ProgrammingResult();
    }
    // Enables updates, opens the keyhole and polls until the boot loader runs.
    void Unlock() {
        const sim::CPowerControllerSettings& settings = m_pController->Settings();
        ASSERT_TRUE(Write(settings.ControlRegister(), Read(settings.ControlRegister()) | 0x80));
        ASSERT_TRUE(Write(settings.KeyholeRegister(), sim::CPowerController::UNLOCK_VALUE));
        for (int polls = 0; polls < 100; ++polls) {
            if (Status() & 0x08) return;
        }
        FAIL() << "the boot loader never starts";
    }
    // Sends the reset packet and polls until the firmware runs or 100 reads.
    bool Reset() {
        EXPECT_TRUE(Send({0x00, 0x00, 0x00, 0x01, 0xFF}));
        for (int polls = 0; polls < 100; ++polls) {
            if ((Status() & 0x08) == 0) return true;
        }
        return false;
    }

private:
    sim::CFaultPlan m_Faults;
    std::string m_Error;
    std::unique_ptr<sim::II2cDevice> m_pOwned;
    sim::II2cDevice* m_pDevice = nullptr;
    sim::CPowerController* m_pController = nullptr;
};

}  // namespace simtest

// The server's health driver (\\.\Global\MrxHlth): it keeps the health log
// records the host hands it and a store of named variables.
//
// The controls and record layouts are the driver's contract
// (abi/platform_drivers.h):
// HEALTH_IOCTL_WRITE_LOG (buffered), a health log record: the request as
//   HEALTH_LOG_* lays it out (the record's own first word is its length,
//   28 to 256); as many bytes out, the status byte 0 when the record was
//   taken, else why not (HEALTH_REFUSED...).
// HEALTH_IOCTL_READ_VARIABLE / HEALTH_IOCTL_WRITE_VARIABLE (direct), read /
//   write a named variable: the VARIABLE_RECORD_SIZE record {u32 status,
//   u32 length, data} is the input buffer and the driver answers in it; the
//   name is the output buffer's bytes. Status 0, or VARIABLE_NOT_FOUND /
//   VARIABLE_TOO_LONG.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi/platform_drivers.h"
#include "sim/config/fault_plan.h"

namespace sim {

constexpr uint32_t HEALTH_RECORD_MINIMUM = 28;
constexpr uint32_t HEALTH_RECORD_MAXIMUM = 256;
constexpr uint32_t VARIABLE_NAME_MAXIMUM = 255;

// Reply byte 1.
constexpr uint8_t HEALTH_ACCEPTED = 0;
constexpr uint8_t HEALTH_REFUSED_MAGIC = 1;
constexpr uint8_t HEALTH_REFUSED_LENGTH = 2;
constexpr uint8_t HEALTH_REFUSED_FULL = 3;  // the fault plan's refusal

// Variable record status.
constexpr uint32_t VARIABLE_NOT_FOUND = 2;
constexpr uint32_t VARIABLE_TOO_LONG = 3;

// The log keeps this many records; the oldest go first.
constexpr size_t HEALTH_LOG_CAPACITY = 1000;

struct CHealthRecord {
    std::vector<uint8_t> bytes;  // the record as taken, its length word long
    uint16_t recordClass = 0;
    uint16_t code = 0;
    std::string time;  // "YYYY-MM-DD hh:mm" from bytes 12-17
    std::string text;  // from byte 28 to its NUL or the record's end

    // Decodes a record; false when it is shorter than its fixed part.
    static bool Decode(const std::vector<uint8_t>& bytes, CHealthRecord* record);
};

class CHealthDriver {
public:
    explicit CHealthDriver(CFaultPlan* faults) : m_pFaults(faults) {}

    // One control request. outName: the output buffer's bytes, null when the
    // caller sent none. *inAfter gets the whole input buffer when the driver
    // answered in it (*answeredIn set). *changed tells that the log or the
    // variables changed. 0 or a Windows error code.
    uint32_t Control(uint32_t code, const std::vector<uint8_t>& in, const std::vector<uint8_t>* outName,
                     uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<uint8_t>* inAfter, bool* answeredIn,
                     bool* changed);

    const std::vector<CHealthRecord>& Records() const { return m_Records; }
    const std::map<std::string, std::vector<uint8_t>>& Variables() const { return m_Variables; }

    nlohmann::json SaveState() const;
    bool RestoreState(const nlohmann::json& state, std::string* error);
    // Decoded, for the status.
    nlohmann::json Status() const;

private:
    uint32_t WriteRecord(const std::vector<uint8_t>& in, uint32_t outCapacity, std::vector<uint8_t>* out,
                         bool* changed);

    CFaultPlan* m_pFaults;
    std::vector<CHealthRecord> m_Records;
    std::map<std::string, std::vector<uint8_t>> m_Variables;
};

}  // namespace sim

/*
 * Simulates the health driver's control interface. One control code appends records to a bounded
 * health log, two others read and write named variables, and fault counters in m_pFaults change
 * the answers. Control is the entry point: it sets changed when the log, a variable or a fault
 * counter moved, and it sets answeredIn when inAfter holds the request record rewritten as the
 * answer. SaveState and RestoreState keep records as raw bytes and variables as hex, and Status
 * gives the decoded view.
 */
#include "sim/windows/health_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/config/json_values.h"
#include "sim/windows/windows_errors.h"
#include "sim/little_endian.h"

namespace sim {

using nlohmann::json;

namespace {

// Offsets within a log record: a 16-bit class and a 16-bit code, six time bytes, and from byte 28
// the text up to its first zero. 28 is thus also the shortest record Decode accepts.
constexpr size_t RECORD_CLASS = 8;
constexpr size_t RECORD_CODE = 10;
constexpr size_t RECORD_TIME = 12;
constexpr size_t RECORD_TEXT = 28;

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Variable names arrive as raw bytes and are kept byte for byte as map keys.
std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Keeps the raw bytes beside the decoded fields so that SaveState can write the record back
// exactly. Each of the six time bytes prints as two decimal digits, with the first two run
// together: bytes 1,2,3,4,5,6 give "0102-03-04 05:06". Text without a terminating zero runs to the
// record's end.
bool CHealthRecord::Decode(const std::vector<uint8_t>& bytes, CHealthRecord* record) {
    if (bytes.size() < RECORD_TEXT) return false;
    // Built in a local and moved into record only at the end.
    CHealthRecord decoded;
    decoded.bytes = bytes;
    decoded.recordClass = Get16(&bytes[RECORD_CLASS]);
    decoded.code = Get16(&bytes[RECORD_CODE]);
    const uint8_t* time = &bytes[RECORD_TIME];
    char text[40];
    std::snprintf(text, sizeof text, "%02u%02u-%02u-%02u %02u:%02u", time[0], time[1], time[2], time[3], time[4],
                  time[5]);
    decoded.time = text;
    auto start = bytes.begin() + RECORD_TEXT;
    decoded.text.assign(start, std::find(start, bytes.end(), uint8_t{0}));
    *record = std::move(decoded);
    return true;
}

// Answers a log write with a reply of the request's size whose second byte is the status, zero
// when the record is stored. Refusals still return 0; only a wrong request size or a small output
// buffer fail the call itself.
uint32_t CHealthDriver::WriteRecord(const std::vector<uint8_t>& in, uint32_t outCapacity, std::vector<uint8_t>* out,
                                    bool* changed) {
    if (in.size() != HEALTH_LOG_REQUEST_SIZE) return WIN_ERROR_INVALID_PARAMETER;
    if (outCapacity < HEALTH_LOG_REQUEST_SIZE) return WIN_ERROR_INSUFFICIENT_BUFFER;
    out->assign(HEALTH_LOG_REQUEST_SIZE, 0);
    uint8_t& status = (*out)[1];
    // The declared length must lie in range and equal the first two bytes of the record itself.
    uint32_t length = GetU32(&in[HEALTH_LOG_LENGTH_OFFSET]);
    if (GetU32(&in[0]) != HEALTH_LOG_REQUEST_TAG) {
        status = HEALTH_REFUSED_MAGIC;
    } else if (length < HEALTH_RECORD_MINIMUM || length > HEALTH_RECORD_MAXIMUM ||
               Get16(&in[HEALTH_LOG_RECORD_OFFSET]) != length) {
        status = HEALTH_REFUSED_LENGTH;
    } else if (TakeCount(&m_pFaults->healthLogRefuses)) {
        status = HEALTH_REFUSED_FULL;
        *changed = true;  // the fault's counter
    } else {
        CHealthRecord record;
        std::vector<uint8_t> bytes(in.begin() + HEALTH_LOG_RECORD_OFFSET,
                                   in.begin() + HEALTH_LOG_RECORD_OFFSET + length);
        CHealthRecord::Decode(bytes, &record);
        // The log keeps at most HEALTH_LOG_CAPACITY records; at capacity the oldest is dropped
        // before the new one is appended.
        if (m_Records.size() >= HEALTH_LOG_CAPACITY) m_Records.erase(m_Records.begin());
        m_Records.push_back(std::move(record));
        *changed = true;
    }
    return 0;
}

// Dispatches one control code. answeredIn and changed are cleared on entry, so every return leaves
// them set.
uint32_t CHealthDriver::Control(uint32_t code, const std::vector<uint8_t>& in, const std::vector<uint8_t>* outName,
                                uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<uint8_t>* inAfter,
                                bool* answeredIn, bool* changed) {
    *answeredIn = false;
    *changed = false;
    if (code == HEALTH_IOCTL_WRITE_LOG) return WriteRecord(in, outCapacity, out, changed);
    if (code != HEALTH_IOCTL_READ_VARIABLE && code != HEALTH_IOCTL_WRITE_VARIABLE) return WIN_ERROR_INVALID_FUNCTION;

    // The variable request is one fixed-size record, and the name travels separately in outName.
    // The name must be 1 to VARIABLE_NAME_MAXIMUM bytes long.
    if (in.size() != VARIABLE_RECORD_SIZE || outName == nullptr || outName->empty() ||
        outName->size() > VARIABLE_NAME_MAXIMUM) {
        return WIN_ERROR_INVALID_PARAMETER;
    }
    std::string name = Bytes(*outName);
    // With this fault a read succeeds without an answer: answeredIn stays false and inAfter is not
    // filled.
    if (code == HEALTH_IOCTL_READ_VARIABLE && TakeCount(&m_pFaults->variableUnanswered)) {
        *changed = true;  // the fault's counter
        return 0;
    }
    *inAfter = in;
    // Every other variable answer is a copy of the request with its status, length and data
    // rewritten.
    uint8_t* record = inAfter->data();
    *answeredIn = true;
    if (code == HEALTH_IOCTL_READ_VARIABLE) {
        auto found = m_Variables.find(name);
        // The data area is cleared first, so a short or missing variable leaves none of the
        // request's bytes behind.
        std::memset(record + VARIABLE_DATA_OFFSET, 0, VARIABLE_DATA_MAX);
        if (found == m_Variables.end()) {
            PutU32(record + VARIABLE_STATUS_OFFSET, VARIABLE_NOT_FOUND);
            PutU32(record + VARIABLE_LENGTH_OFFSET, 0);
            return 0;
        }
        const std::vector<uint8_t>& data = found->second;
        // Stored data never exceeds VARIABLE_DATA_MAX, because writes and RestoreState both reject
        // longer data, so it fits the cleared area.
        if (!data.empty()) std::memcpy(record + VARIABLE_DATA_OFFSET, data.data(), data.size());
        PutU32(record + VARIABLE_STATUS_OFFSET, 0);
        // A driver that claims more than it holds, as the fault plan says.
        uint64_t claimed = data.size() + static_cast<uint64_t>(m_pFaults->variableOverlong);
        PutU32(record + VARIABLE_LENGTH_OFFSET, static_cast<uint32_t>(std::min<uint64_t>(claimed, UINT32_MAX)));
        return 0;
    }
    // A write takes its length from the record. An overlong one is refused in the status field,
    // stores nothing and leaves changed false.
    uint32_t length = GetU32(record + VARIABLE_LENGTH_OFFSET);
    if (length > VARIABLE_DATA_MAX) {
        PutU32(record + VARIABLE_STATUS_OFFSET, VARIABLE_TOO_LONG);
        return 0;
    }
    // Creates or replaces the variable. A length of 0 stores an empty variable, which a later read
    // finds.
    m_Variables[name].assign(record + VARIABLE_DATA_OFFSET, record + VARIABLE_DATA_OFFSET + length);
    PutU32(record + VARIABLE_STATUS_OFFSET, 0);
    *changed = true;
    return 0;
}

namespace {

// A named variable, both its name and its data as hex text.
struct CSavedVariable {
    std::string name;
    std::string data;
};
// The macro fills a member missing from a saved entry with its default. An empty name is then
// refused by RestoreState.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedVariable, name, data)

}  // namespace

// Records are saved as their raw bytes in hex, not their decoded fields, so RestoreState decodes
// them again. Variables are saved in the map's sorted name order.
json CHealthDriver::SaveState() const {
    json records = json::array();
    for (const CHealthRecord& record : m_Records) records.push_back(ToHex(record.bytes.data(), record.bytes.size()));
    std::vector<CSavedVariable> variables;
    for (const auto& item : m_Variables) {
        variables.push_back({ToHex(reinterpret_cast<const uint8_t*>(item.first.data()), item.first.size()),
                             ToHex(item.second.data(), item.second.size())});
    }
    return {{"records", records}, {"variables", variables}};
}

// Parses into locals and replaces the records and variables only when every entry is good, so a
// bad state leaves the current ones unchanged. A missing records or variables member restores as
// empty.
bool CHealthDriver::RestoreState(const json& state, std::string* error) {
    std::vector<CHealthRecord> records;
    std::map<std::string, std::vector<uint8_t>> variables;
    if (!state.is_object()) {
        *error = "state: \"healthDriver\" must be an object";
        return false;
    }
    auto savedRecords = state.find("records");
    if (savedRecords != state.end()) {
        if (!savedRecords->is_array()) {
            *error = "state: health records must be a list";
            return false;
        }
        for (const json& item : *savedRecords) {
            std::string bytes;
            CHealthRecord record;
            if (!item.is_string() || !FromHex(item.get<std::string>(), &bytes) ||
                !CHealthRecord::Decode(std::vector<uint8_t>(bytes.begin(), bytes.end()), &record)) {
                *error = "state: a bad health record";
                return false;
            }
            records.push_back(std::move(record));
        }
    }
    auto savedVariables = state.find("variables");
    if (savedVariables != state.end()) {
        if (!savedVariables->is_array()) {
            *error = "state: variables must be a list";
            return false;
        }
        for (const json& item : *savedVariables) {
            CSavedVariable saved;
            std::string name;
            std::string data;
            if (!ReadState(item, &saved) || !FromHex(saved.name, &name) || name.empty() ||
                !FromHex(saved.data, &data) || data.size() > VARIABLE_DATA_MAX) {
                *error = "state: a bad variable";
                return false;
            }
            // A name saved twice keeps its last data.
            variables[name].assign(data.begin(), data.end());
        }
    }
    m_Records = std::move(records);
    m_Variables = std::move(variables);
    return true;
}

// Unlike SaveState, this gives names as their bytes rather than hex and adds each variable's
// length. Records show their decoded class, code, time and text.
json CHealthDriver::Status() const {
    json records = json::array();
    for (const CHealthRecord& record : m_Records) {
        records.push_back(
            {{"class", record.recordClass}, {"code", record.code}, {"time", record.time}, {"text", record.text}});
    }
    json variables = json::array();
    for (const auto& item : m_Variables) {
        variables.push_back({{"name", item.first},
                             {"length", item.second.size()},
                             {"data", ToHex(item.second.data(), item.second.size())}});
    }
    return {{"records", records}, {"variables", variables}};
}

}  // namespace sim

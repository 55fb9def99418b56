#include "sim/windows/health_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/config/json_values.h"
#include "sim/windows/windows_errors.h"

namespace sim {

using nlohmann::json;

namespace {

constexpr size_t kRecordClass = 8;
constexpr size_t kRecordCode = 10;
constexpr size_t kRecordTime = 12;
constexpr size_t kRecordText = 28;

constexpr size_t kVariableStatus = 0;
constexpr size_t kVariableLength = 4;
constexpr size_t kVariableData = 8;

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t Get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

bool CHealthRecord::Decode(const std::vector<uint8_t>& bytes, CHealthRecord* record) {
    if (bytes.size() < kRecordText) return false;
    CHealthRecord decoded;
    decoded.bytes = bytes;
    decoded.recordClass = Get16(&bytes[kRecordClass]);
    decoded.code = Get16(&bytes[kRecordCode]);
    const uint8_t* time = &bytes[kRecordTime];
    char text[40];
    std::snprintf(text, sizeof text, "%02u%02u-%02u-%02u %02u:%02u", time[0], time[1], time[2], time[3], time[4],
                  time[5]);
    decoded.time = text;
    auto start = bytes.begin() + kRecordText;
    decoded.text.assign(start, std::find(start, bytes.end(), uint8_t{0}));
    *record = std::move(decoded);
    return true;
}

uint32_t CHealthDriver::WriteRecord(const std::vector<uint8_t>& in, uint32_t outCapacity, std::vector<uint8_t>* out,
                                    bool* changed) {
    if (in.size() != kHealthRequestSize) return kErrorInvalidParameter;
    if (outCapacity < kHealthRequestSize) return kErrorInsufficientBuffer;
    out->assign(kHealthRequestSize, 0);
    uint8_t& status = (*out)[1];
    uint32_t length = Get32(&in[8]);
    if (Get32(&in[0]) != kHealthRequestMagic) {
        status = kHealthRefusedMagic;
    } else if (length < kHealthRecordMinimum || length > kHealthRecordMaximum ||
               Get16(&in[kHealthRecordOffset]) != length) {
        status = kHealthRefusedLength;
    } else if (TakeCount(&m_pFaults->healthLogRefuses)) {
        status = kHealthRefusedFull;
        *changed = true;  // the fault's counter
    } else {
        CHealthRecord record;
        std::vector<uint8_t> bytes(in.begin() + kHealthRecordOffset, in.begin() + kHealthRecordOffset + length);
        CHealthRecord::Decode(bytes, &record);
        if (m_Records.size() >= kHealthLogCapacity) m_Records.erase(m_Records.begin());
        m_Records.push_back(std::move(record));
        *changed = true;
    }
    return 0;
}

uint32_t CHealthDriver::Control(uint32_t code, const std::vector<uint8_t>& in, const std::vector<uint8_t>* outName,
                                uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<uint8_t>* inAfter,
                                bool* answeredIn, bool* changed) {
    *answeredIn = false;
    *changed = false;
    if (code == kControlHealthLog) return WriteRecord(in, outCapacity, out, changed);
    if (code != kControlReadVariable && code != kControlWriteVariable) return kErrorInvalidFunction;

    if (in.size() != kVariableRecordSize || outName == nullptr || outName->empty() ||
        outName->size() > kVariableNameMaximum) {
        return kErrorInvalidParameter;
    }
    std::string name = Bytes(*outName);
    if (code == kControlReadVariable && TakeCount(&m_pFaults->variableUnanswered)) {
        *changed = true;  // the fault's counter
        return 0;
    }
    *inAfter = in;
    uint8_t* record = inAfter->data();
    *answeredIn = true;
    if (code == kControlReadVariable) {
        auto found = m_Variables.find(name);
        std::memset(record + kVariableData, 0, kVariableDataSize);
        if (found == m_Variables.end()) {
            Put32(record + kVariableStatus, kVariableNotFound);
            Put32(record + kVariableLength, 0);
            return 0;
        }
        const std::vector<uint8_t>& data = found->second;
        if (!data.empty()) std::memcpy(record + kVariableData, data.data(), data.size());
        Put32(record + kVariableStatus, 0);
        // A driver that claims more than it holds, as the fault plan says.
        uint64_t claimed = data.size() + static_cast<uint64_t>(m_pFaults->variableOverlong);
        Put32(record + kVariableLength, static_cast<uint32_t>(std::min<uint64_t>(claimed, UINT32_MAX)));
        return 0;
    }
    uint32_t length = Get32(record + kVariableLength);
    if (length > kVariableDataSize) {
        Put32(record + kVariableStatus, kVariableTooLong);
        return 0;
    }
    m_Variables[name].assign(record + kVariableData, record + kVariableData + length);
    Put32(record + kVariableStatus, 0);
    *changed = true;
    return 0;
}

json CHealthDriver::SaveState() const {
    json records = json::array();
    for (const CHealthRecord& record : m_Records) records.push_back(ToHex(record.bytes.data(), record.bytes.size()));
    json variables = json::array();
    for (const auto& item : m_Variables) {
        variables.push_back({{"name", ToHex(reinterpret_cast<const uint8_t*>(item.first.data()), item.first.size())},
                             {"data", ToHex(item.second.data(), item.second.size())}});
    }
    return {{"records", records}, {"variables", variables}};
}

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
            std::string name;
            std::string data;
            std::string nameHex;
            std::string dataHex;
            std::string ignored;
            if (!item.is_object() || !ReadMember(item, "name", &nameHex, &ignored) ||
                !ReadMember(item, "data", &dataHex, &ignored) || !FromHex(nameHex, &name) || name.empty() ||
                !FromHex(dataHex, &data) || data.size() > kVariableDataSize) {
                *error = "state: a bad variable";
                return false;
            }
            variables[name].assign(data.begin(), data.end());
        }
    }
    m_Records = std::move(records);
    m_Variables = std::move(variables);
    return true;
}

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

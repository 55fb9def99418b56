/*
 * Holds the fault plan's parsing, lookup and JSON form. Each named fault is a row of kFields whose
 * Kind says which one of its member pointers is used, so Set, ParseValue and ToJson all work over
 * the table instead of one branch per fault. Set parses a value into a copy of the plan and keeps
 * it only on success, and FromJson builds a fresh plan by calling Set for each member.
 * TakeErrorCode uses up the error-code faults one command at a time, and ToJson writes only faults
 * that differ from the empty plan.
 */
#include "sim/fault_plan.h"

#include <nlohmann/json.hpp>

#include "sim/json_values.h"

namespace sim {
namespace {

using nlohmann::json;

// Flag uses the bool pointer, Count and Code use the number pointer, and List uses the list
// pointer. ErrorCodes uses none of them and works on errorCodes directly.
enum class Kind { Flag, Count, Code, List, ErrorCodes };

struct FaultField {
    const char* name;
    Kind kind;
    bool CFaultPlan::*flag;
    uint32_t CFaultPlan::*number;
    std::vector<std::string> CFaultPlan::*list;
};

// The order here is the order of Names and of the members ToJson writes. A name is looked up by
// exact, case-sensitive match.
const FaultField kFields[] = {
    {"silent", Kind::Flag, &CFaultPlan::silent, nullptr, nullptr},
    {"errorCodes", Kind::ErrorCodes, nullptr, nullptr, nullptr},
    {"outOfSequence", Kind::Count, nullptr, &CFaultPlan::outOfSequence, nullptr},
    {"runt", Kind::Count, nullptr, &CFaultPlan::runt, nullptr},
    {"sendQueueFull", Kind::Count, nullptr, &CFaultPlan::sendQueueFull, nullptr},
    {"receiveTimeout", Kind::Count, nullptr, &CFaultPlan::receiveTimeout, nullptr},
    {"adapterReset", Kind::Flag, &CFaultPlan::adapterReset, nullptr, nullptr},
    {"channelsInUse", Kind::Flag, &CFaultPlan::channelsInUse, nullptr, nullptr},
    {"recordTailScribbled", Kind::Flag, &CFaultPlan::recordTailScribbled, nullptr, nullptr},
    {"driverMissing", Kind::Flag, &CFaultPlan::driverMissing, nullptr, nullptr},
    {"updateDriverError", Kind::Code, nullptr, &CFaultPlan::updateDriverError, nullptr},
    {"updateDriverHangs", Kind::Flag, &CFaultPlan::updateDriverHangs, nullptr, nullptr},
    {"updateDriverNeedsReboot", Kind::Flag, &CFaultPlan::updateDriverNeedsReboot, nullptr, nullptr},
    {"instanceIdUnreadable", Kind::List, nullptr, nullptr, &CFaultPlan::instanceIdUnreadable},
    {"removeNeedsRestart", Kind::Flag, &CFaultPlan::removeNeedsRestart, nullptr, nullptr},
    {"uninstallOemInfMissing", Kind::Flag, &CFaultPlan::uninstallOemInfMissing, nullptr, nullptr},
    {"serviceStartPending", Kind::Count, nullptr, &CFaultPlan::serviceStartPending, nullptr},
    {"serviceStopPending", Kind::Count, nullptr, &CFaultPlan::serviceStopPending, nullptr},
    {"serviceStopRefused", Kind::List, nullptr, nullptr, &CFaultPlan::serviceStopRefused},
    {"serviceDatabaseLocked", Kind::Count, nullptr, &CFaultPlan::serviceDatabaseLocked, nullptr},
    {"registryDeleteDenied", Kind::List, nullptr, nullptr, &CFaultPlan::registryDeleteDenied},
    {"privilegeNotHeld", Kind::Flag, &CFaultPlan::privilegeNotHeld, nullptr, nullptr},
    {"healthLogRefuses", Kind::Count, nullptr, &CFaultPlan::healthLogRefuses, nullptr},
    {"variableOverlong", Kind::Count, nullptr, &CFaultPlan::variableOverlong, nullptr},
    {"firmwareTableResizes", Kind::Count, nullptr, &CFaultPlan::firmwareTableResizes, nullptr},
};

const FaultField* FindField(const std::string& name) {
    for (const FaultField& field : kFields) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

// "0x8C:1:2" (command, code, count) or "0x8C:1" (every time).
bool ParseErrorCodeText(const std::string& text, CErrorCodeFault* fault) {
    // Splits on every colon: "0x8C:1:2" gives three parts, while "0x8C" gives one and is refused.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    uint64_t command = 0, code = 0, count = 0;
    if (!ReadUnsignedText(parts[0], 0xFFFF, &command) || !ReadUnsignedText(parts[1], 0xFFFFFFFF, &code)) return false;
    fault->command = static_cast<uint16_t>(command);
    fault->code = static_cast<uint32_t>(code);
    // -1 means every time. An explicit count must be 1 to 0x7FFFFFFF, so "0x8C:1:0" is refused.
    fault->remaining = -1;
    if (parts.size() == 3) {
        if (!ReadUnsignedText(parts[2], 0x7FFFFFFF, &count) || count == 0) return false;
        fault->remaining = static_cast<int64_t>(count);
    }
    return true;
}

bool ParseErrorCode(const json& value, CErrorCodeFault* fault) {
    if (value.is_string()) return ParseErrorCodeText(value.get_ref<const std::string&>(), fault);
    std::string ignored;
    // The message from OnlyKnownKeys is dropped because Set reports the kind's text instead.
    if (!value.is_object() || !OnlyKnownKeys(value, {"command", "code", "count"}, "an error code", &ignored)) {
        return false;
    }
    auto command = value.find("command");
    auto code = value.find("code");
    uint64_t number = 0;
    // command and code are required; a count that is absent or null means every time.
    if (command == value.end() || !ReadUnsigned(*command, 0xFFFF, &number)) return false;
    fault->command = static_cast<uint16_t>(number);
    if (code == value.end() || !ReadUnsigned(*code, 0xFFFFFFFF, &number)) return false;
    fault->code = static_cast<uint32_t>(number);
    fault->remaining = -1;
    auto count = value.find("count");
    if (count != value.end() && !count->is_null()) {
        if (!ReadUnsigned(*count, 0x7FFFFFFF, &number) || number == 0) return false;
        fault->remaining = static_cast<int64_t>(number);
    }
    return true;
}

bool ParseValue(const FaultField& field, const json& value, CFaultPlan* plan) {
    switch (field.kind) {
        case Kind::Flag: {
            bool flag = false;
            // Null clears the flag.
            if (!value.is_null() && !ReadBool(value, &flag)) return false;
            plan->*field.flag = flag;
            return true;
        }
        case Kind::Count:
        case Kind::Code: {
            uint64_t number = 0;
            bool flag = false;
            // Null sets the number to 0, which ToJson then leaves out. Only a Count takes a
            // boolean, with true as 1 and false as 0; for a Code, a boolean goes on to
            // ReadUnsigned.
            if (value.is_null()) {
                number = 0;
            } else if (field.kind == Kind::Count && value.is_boolean() && ReadBool(value, &flag)) {
                number = flag ? 1 : 0;
            } else if (!ReadUnsigned(value, 0xFFFFFFFF, &number)) {
                return false;
            }
            plan->*field.number = static_cast<uint32_t>(number);
            return true;
        }
        case Kind::List: {
            std::vector<std::string> items;
            // A single text becomes a one-item list and null empties the list; any item that is
            // not a text refuses the whole value.
            if (value.is_string()) {
                items.push_back(value.get<std::string>());
            } else if (value.is_array()) {
                for (const json& item : value) {
                    if (!item.is_string()) return false;
                    items.push_back(item.get<std::string>());
                }
            } else if (!value.is_null()) {
                return false;
            }
            plan->*field.list = std::move(items);
            return true;
        }
        case Kind::ErrorCodes: {
            std::vector<CErrorCodeFault> faults;
            // A list gives one fault per item, a single text or object gives one fault, and null
            // clears them all. One bad item leaves the plan as it was, since Set works on a copy.
            if (value.is_array()) {
                for (const json& item : value) {
                    CErrorCodeFault fault;
                    if (!ParseErrorCode(item, &fault)) return false;
                    faults.push_back(fault);
                }
            } else if (!value.is_null()) {
                CErrorCodeFault fault;
                if (!ParseErrorCode(value, &fault)) return false;
                faults.push_back(fault);
            }
            plan->errorCodes = std::move(faults);
            return true;
        }
    }
    // Reached only for a kind outside the enumeration.
    return false;
}

const char* KindText(Kind kind) {
    switch (kind) {
        case Kind::Flag:
            return "true or false";
        case Kind::Count:
            return "a count";
        case Kind::Code:
            return "an error code";
        case Kind::List:
            return "a name (an instance id, a service, a key) or a list of them";
        case Kind::ErrorCodes:
            return "COMMAND:CODE[:COUNT] or a list of {\"command\", \"code\", \"count\"}";
    }
    return "";
}

}  // namespace

bool CFaultPlan::Set(const std::string& name, const json& value, std::string* error) {
    const FaultField* field = FindField(name);
    if (field == nullptr) {
        *error = "unknown fault \"" + name + "\"";
        return false;
    }
    // Parsed into a copy, so a refused value leaves this plan unchanged.
    CFaultPlan changed = *this;
    if (!ParseValue(*field, value, &changed)) {
        *error = "fault \"" + name + "\" takes " + KindText(field->kind);
        return false;
    }
    *this = std::move(changed);
    return true;
}

// Returns the code of the first fault listed for the command, or 0 when there is none. A counted
// fault loses one use per call and is removed when it reaches 0: with count 2, two calls return
// the code and a third finds nothing for it. A fault with -1 is never decremented and stays.
uint32_t CFaultPlan::TakeErrorCode(uint16_t command) {
    for (size_t i = 0; i < errorCodes.size(); ++i) {
        CErrorCodeFault& fault = errorCodes[i];
        if (fault.command != command) continue;
        uint32_t code = fault.code;
        if (fault.remaining > 0 && --fault.remaining == 0) errorCodes.erase(errorCodes.begin() + static_cast<long>(i));
        return code;
    }
    return 0;
}

json CFaultPlan::ToJson() const {
    json faults = json::object();
    for (const FaultField& field : kFields) {
        switch (field.kind) {
            case Kind::Flag:
                if (this->*field.flag) faults[field.name] = true;
                break;
            case Kind::Count:
            case Kind::Code:
                if (this->*field.number != 0) faults[field.name] = this->*field.number;
                break;
            case Kind::List:
                if (!(this->*field.list).empty()) faults[field.name] = this->*field.list;
                break;
            case Kind::ErrorCodes:
                if (!errorCodes.empty()) {
                    json list = json::array();
                    for (const CErrorCodeFault& fault : errorCodes) {
                        json item = {{"command", fault.command}, {"code", fault.code}};
                        // Only a positive remaining count is written, so an every-time fault comes
                        // out without count, which ParseErrorCode again reads as -1. A counted
                        // fault writes what is left, not what was first given.
                        if (fault.remaining > 0) item["count"] = fault.remaining;
                        list.push_back(item);
                    }
                    faults[field.name] = list;
                }
                break;
        }
    }
    return faults;
}

bool CFaultPlan::FromJson(const json& faults, CFaultPlan* plan, std::string* error) {
    CFaultPlan parsed;
    // Null gives the empty plan. Starting from a default plan rather than from *plan means any
    // fault left out is cleared.
    if (!faults.is_null()) {
        if (!faults.is_object()) {
            *error = "\"faults\" must be an object";
            return false;
        }
        for (auto item = faults.begin(); item != faults.end(); ++item) {
            if (!parsed.Set(item.key(), item.value(), error)) return false;
        }
    }
    *plan = std::move(parsed);
    return true;
}

std::vector<std::string> CFaultPlan::Names() {
    std::vector<std::string> names;
    // Names come out in table order.
    for (const FaultField& field : kFields) names.push_back(field.name);
    return names;
}

}  // namespace sim

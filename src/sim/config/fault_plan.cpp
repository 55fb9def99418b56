/*
 * Parses, applies, serializes and consumes the simulator's fault plan. FIELDS maps each fault name
 * to a Kind and to a pointer to the CFaultPlan member it fills. Set looks a name up, parses the
 * value into a copy of the plan and commits it only on success, and FromJson applies every key of
 * a "faults" object to a default plan. ToJson walks the same table and writes only faults that are
 * set, while TakeErrorCode and TakeProgrammingError hand out counted faults and retire them once
 * used up.
 */
#include "sim/config/fault_plan.h"

#include <nlohmann/json.hpp>

#include "sim/config/fault_rate.h"
#include "sim/config/json_values.h"

namespace sim {
namespace {

using nlohmann::json;

// Kind picks both the parser in ParseValue and the writer in ToJson; ErrorCodes, ProgrammingError
// and Seed reach their members by name rather than through a pointer.
enum class Kind { Flag, Count, Code, List, ErrorCodes, Every, ProgrammingError, Rate, Seed };

// Only the pointer-to-member that matches kind is set; the others stay null, and ParseValue and
// ToJson read only the matching one.
struct FaultField {
    const char* name;
    Kind kind;
    bool CFaultPlan::*flag;
    uint32_t CFaultPlan::*number;
    std::vector<std::string> CFaultPlan::*list;
    CEveryFault CFaultPlan::*every;
};

FaultField Flag(const char* name, bool CFaultPlan::*flag) {
    return {name, Kind::Flag, flag, nullptr, nullptr, nullptr};
}
FaultField Count(const char* name, uint32_t CFaultPlan::*number) {
    return {name, Kind::Count, nullptr, number, nullptr, nullptr};
}
FaultField Code(const char* name, uint32_t CFaultPlan::*number) {
    return {name, Kind::Code, nullptr, number, nullptr, nullptr};
}
FaultField List(const char* name, std::vector<std::string> CFaultPlan::*list) {
    return {name, Kind::List, nullptr, nullptr, list, nullptr};
}
FaultField Every(const char* name, CEveryFault CFaultPlan::*every) {
    return {name, Kind::Every, nullptr, nullptr, nullptr, every};
}
FaultField Rate(const char* name, uint32_t CFaultPlan::*number) {
    return {name, Kind::Rate, nullptr, number, nullptr, nullptr};
}
FaultField Special(const char* name, Kind kind) { return {name, kind, nullptr, nullptr, nullptr, nullptr}; }

// Names lists faults in this order, and FindField returns the first entry whose name matches.
const FaultField FIELDS[] = {
    Flag("silent", &CFaultPlan::silent),
    Special("errorCodes", Kind::ErrorCodes),
    Count("outOfSequence", &CFaultPlan::outOfSequence),
    Count("runt", &CFaultPlan::runt),
    Count("sendQueueFull", &CFaultPlan::sendQueueFull),
    Count("receiveTimeout", &CFaultPlan::receiveTimeout),
    Flag("channelDriverWedged", &CFaultPlan::channelDriverWedged),
    Flag("adapterReset", &CFaultPlan::adapterReset),
    Flag("channelsInUse", &CFaultPlan::channelsInUse),
    Flag("sendRingFull", &CFaultPlan::sendRingFull),
    Flag("recordTailScribbled", &CFaultPlan::recordTailScribbled),
    Flag("driverMissing", &CFaultPlan::driverMissing),
    Code("updateDriverError", &CFaultPlan::updateDriverError),
    Flag("updateDriverHangs", &CFaultPlan::updateDriverHangs),
    Flag("updateDriverNeedsReboot", &CFaultPlan::updateDriverNeedsReboot),
    List("instanceIdUnreadable", &CFaultPlan::instanceIdUnreadable),
    Flag("removeNeedsRestart", &CFaultPlan::removeNeedsRestart),
    Flag("uninstallOemInfMissing", &CFaultPlan::uninstallOemInfMissing),
    Count("serviceStartPending", &CFaultPlan::serviceStartPending),
    Count("serviceStopPending", &CFaultPlan::serviceStopPending),
    List("serviceStopRefused", &CFaultPlan::serviceStopRefused),
    List("serviceNeverStops", &CFaultPlan::serviceNeverStops),
    Count("serviceDatabaseLocked", &CFaultPlan::serviceDatabaseLocked),
    List("registryDeleteDenied", &CFaultPlan::registryDeleteDenied),
    List("registryDeleteRefused", &CFaultPlan::registryDeleteRefused),
    Flag("privilegeNotHeld", &CFaultPlan::privilegeNotHeld),
    Count("healthLogRefuses", &CFaultPlan::healthLogRefuses),
    Count("variableOverlong", &CFaultPlan::variableOverlong),
    Count("variableUnanswered", &CFaultPlan::variableUnanswered),
    Count("firmwareTableResizes", &CFaultPlan::firmwareTableResizes),
    Count("controllerNakAt", &CFaultPlan::controllerNakAt),
    Every("controllerNakEvery", &CFaultPlan::controllerNakEvery),
    Count("controllerBadChecksumAt", &CFaultPlan::controllerBadChecksumAt),
    Every("controllerBadChecksumEvery", &CFaultPlan::controllerBadChecksumEvery),
    Flag("unlockNeverTakes", &CFaultPlan::unlockNeverTakes),
    Flag("programmingStuck", &CFaultPlan::programmingStuck),
    Special("programmingError", Kind::ProgrammingError),
    Flag("resetNoReturn", &CFaultPlan::resetNoReturn),
    Flag("flashDoesNotTake", &CFaultPlan::flashDoesNotTake),
    Count("powerCutAfterRecord", &CFaultPlan::powerCutAfterRecord),
    Count("powerCutAtTransaction", &CFaultPlan::powerCutAtTransaction),
    Rate("controllerNakRate", &CFaultPlan::controllerNakRate),
    Rate("controllerBadChecksumRate", &CFaultPlan::controllerBadChecksumRate),
    Special("faultSeed", Kind::Seed),
};

// A linear search that returns null for an unknown name, which Set turns into an "unknown fault"
// error.
const FaultField* FindField(const std::string& name) {
    for (const FaultField& field : FIELDS) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

// Always returns at least one part and keeps empty ones: "" gives one empty part, and "a::b" gives
// "a", "" and "b".
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return parts;
}

// "0x8C:1:2" (command, code, count) or "0x8C:1" (every time).
bool ParseErrorCodeText(const std::string& text, CErrorCodeFault* fault) {
    std::vector<std::string> parts = SplitColons(text);
    // Two parts make an unlimited fault and three a counted one: "0x8C:1:2" gives command 0x8C,
    // code 1 and remaining 2.
    if (parts.size() < 2 || parts.size() > 3) return false;
    uint64_t command = 0, code = 0, count = 0;
    if (!ReadUnsignedText(parts[0], 0xFFFF, &command) || !ReadUnsignedText(parts[1], 0xFFFFFFFF, &code)) return false;
    fault->command = static_cast<uint16_t>(command);
    fault->code = static_cast<uint32_t>(code);
    // -1 marks an unlimited fault; TakeErrorCode counts down only a remaining above 0.
    fault->remaining = -1;
    if (parts.size() == 3) {
        // A count of 0 is refused, because TakeErrorCode treats a remaining of 0 like an unlimited
        // fault.
        if (!ReadUnsignedText(parts[2], 0x7FFFFFFF, &count) || count == 0) return false;
        fault->remaining = static_cast<int64_t>(count);
    }
    return true;
}

bool ParseErrorCode(const json& value, CErrorCodeFault* fault) {
    // A string takes the colon form; an object needs "command" and "code".
    if (value.is_string()) return ParseErrorCodeText(value.get_ref<const std::string&>(), fault);
    std::string ignored;
    // The OnlyKnownKeys message is dropped because Set reports its own text from KindText.
    if (!value.is_object() || !OnlyKnownKeys(value, {"command", "code", "count"}, "an error code", &ignored)) {
        return false;
    }
    auto command = value.find("command");
    auto code = value.find("code");
    uint64_t number = 0;
    if (command == value.end() || !ReadUnsigned(*command, 0xFFFF, &number)) return false;
    fault->command = static_cast<uint16_t>(number);
    if (code == value.end() || !ReadUnsigned(*code, 0xFFFFFFFF, &number)) return false;
    fault->code = static_cast<uint32_t>(number);
    fault->remaining = -1;
    auto count = value.find("count");
    // A null "count" means unlimited, the same as leaving it out.
    if (count != value.end() && !count->is_null()) {
        if (!ReadUnsigned(*count, 0x7FFFFFFF, &number) || number == 0) return false;
        fault->remaining = static_cast<int64_t>(number);
    }
    return true;
}

// N (every Nth from now) or "N:K" (every Nth, the next one the Kth from now).
bool ParseEvery(const json& value, CEveryFault* fault) {
    uint64_t every = 0, left = 0;
    // null and false both reset the fault to a default CEveryFault.
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) {
        *fault = CEveryFault();
        return true;
    }
    if (value.is_boolean()) {
        // true is the same as 1: every 1 and left 1.
        every = left = 1;
    } else if (value.is_string()) {
        std::vector<std::string> parts = SplitColons(value.get_ref<const std::string&>());
        if (parts.size() > 2 || !ReadUnsignedText(parts[0], 0xFFFFFFFF, &every)) return false;
        left = every;
        // K must be from 1 to N: "5:2" gives every 5 and left 2, while "5:6" and "5:0" are
        // refused; a plain 5 gives left 5.
        if (parts.size() == 2 && (!ReadUnsignedText(parts[1], every, &left) || left == 0)) return false;
    } else if (ReadUnsigned(value, 0xFFFFFFFF, &every)) {
        left = every;
    } else {
        return false;
    }
    fault->every = static_cast<uint32_t>(every);
    fault->left = static_cast<uint32_t>(left);
    return true;
}

// S (every record) or "S:C" (the next C records), S a programming status 1-7.
bool ParseProgrammingError(const json& value, CProgrammingErrorFault* fault) {
    uint64_t status = 0, count = 0;
    CProgrammingErrorFault parsed;
    // null clears the fault; any other result reaches *fault only after every check passes.
    if (value.is_null()) {
        *fault = parsed;
        return true;
    }
    if (value.is_string()) {
        std::vector<std::string> parts = SplitColons(value.get_ref<const std::string&>());
        if (parts.size() > 2 || !ReadUnsignedText(parts[0], 7, &status)) return false;
        if (parts.size() == 2) {
            if (!ReadUnsignedText(parts[1], 0x7FFFFFFF, &count) || count == 0) return false;
            parsed.remaining = static_cast<int64_t>(count);
        }
    } else if (!ReadUnsigned(value, 7, &status)) {
        return false;
    }
    // The readers accept 0, so a zero status is refused here; the numeric form leaves remaining at
    // its default.
    if (status == 0) return false;
    parsed.status = static_cast<uint8_t>(status);
    *fault = parsed;
    return true;
}

bool ParseValue(const FaultField& field, const json& value, CFaultPlan* plan) {
    switch (field.kind) {
        case Kind::Flag: {
            bool flag = false;
            // null clears a flag to false; any other value must pass ReadBool.
            if (!value.is_null() && !ReadBool(value, &flag)) return false;
            plan->*field.flag = flag;
            return true;
        }
        case Kind::Count:
        case Kind::Code: {
            uint64_t number = 0;
            bool flag = false;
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
            // A single string becomes a one-item list and null an empty one; one non-string array
            // element fails the whole value.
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
            // An array holds several faults, any other non-null value is one fault, and null
            // clears the list; one bad item refuses them all.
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
        case Kind::Every:
            return ParseEvery(value, &(plan->*field.every));
        case Kind::ProgrammingError:
            return ParseProgrammingError(value, &plan->programmingError);
        case Kind::Rate: {
            uint32_t rate = 0;
            // null turns the rate off; any other value must pass ReadFaultRate.
            if (!value.is_null() && !ReadFaultRate(value, &rate)) return false;
            plan->*field.number = rate;
            return true;
        }
        case Kind::Seed: {
            uint64_t seed = 0;
            // The whole unsigned 64-bit range is allowed, 0 included.
            if (!value.is_null() && !ReadUnsigned(value, UINT64_MAX, &seed)) return false;
            plan->faultSeed = seed;
            return true;
        }
    }
    // Reached only with a Kind value outside the enumerators.
    return false;
}

// Text for Set's error message, naming the form each Kind takes.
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
        case Kind::Every:
            return "a count N or N:K (K of 1-N)";
        case Kind::ProgrammingError:
            return "a programming status 1-7, or STATUS:COUNT";
        case Kind::Rate:
            return "a percentage 0-100";
        case Kind::Seed:
            return "a seed (an unsigned 64-bit number)";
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
    // Parsing into a copy and moving it back only on success leaves *this unchanged when a value
    // is refused.
    CFaultPlan changed = *this;
    if (!ParseValue(*field, value, &changed)) {
        *error = "fault \"" + name + "\" takes " + KindText(field->kind);
        return false;
    }
    *this = std::move(changed);
    return true;
}

uint8_t CFaultPlan::TakeProgrammingError() {
    uint8_t status = programmingError.status;
    // A counted fault returns its status on each call until remaining drops to 0, then resets:
    // "3:2" returns 3, 3, then 0. A remaining of 0 or less returns the status on every call.
    if (status != 0 && programmingError.remaining > 0 && --programmingError.remaining == 0) {
        programmingError = CProgrammingErrorFault();
    }
    return status;
}

// The first entry for the command wins, in list order. A counted entry is erased when its last use
// is taken, which lets a later entry for the same command answer; 0 is returned when none matches.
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
    for (const FaultField& field : FIELDS) {
        // Each case skips its field while it is zero, false or empty.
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
                        // Unlimited entries (remaining -1) get no "count", which ParseErrorCode
                        // reads back as unlimited.
                        if (fault.remaining > 0) item["count"] = fault.remaining;
                        list.push_back(item);
                    }
                    faults[field.name] = list;
                }
                break;
            case Kind::Every: {
                const CEveryFault& every = this->*field.every;
                if (every.every == 0) break;
                // Written as a plain N when left is 0 or not below N, otherwise as "N:K": every 5
                // with left 2 gives "5:2", and with left 5 gives 5.
                if (every.left == 0 || every.left >= every.every) {
                    faults[field.name] = every.every;
                } else {
                    faults[field.name] = std::to_string(every.every) + ":" + std::to_string(every.left);
                }
                break;
            }
            case Kind::ProgrammingError:
                if (programmingError.status == 0) break;
                // Writes "3" for an unlimited status 3, or "3:2" with 2 left;
                // ParseProgrammingError takes both forms.
                faults[field.name] =
                    std::to_string(programmingError.status) +
                    (programmingError.remaining > 0 ? ":" + std::to_string(programmingError.remaining) : std::string());
                break;
            case Kind::Rate:
                if (this->*field.number != 0) faults[field.name] = FaultRateJson(this->*field.number);
                break;
            case Kind::Seed:
                // Kept while a random fault can draw from it.
                if (faultSeed != 0 || controllerNakRate != 0 || controllerBadChecksumRate != 0) {
                    faults[field.name] = faultSeed;
                }
                break;
        }
    }
    return faults;
}

bool CFaultPlan::FromJson(const json& faults, CFaultPlan* plan, std::string* error) {
    CFaultPlan parsed;
    // A null "faults" yields the default plan. Keys are applied in object order, and the first
    // refused one ends the loop with Set's message in *error.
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

// Every fault name that Set accepts, in FIELDS order.
std::vector<std::string> CFaultPlan::Names() {
    std::vector<std::string> names;
    for (const FaultField& field : FIELDS) names.push_back(field.name);
    return names;
}

}  // namespace sim

/*
 * Small readers that let the status printers walk JSON that may lack members. StatusMember returns
 * one static null value for anything missing, so lookups chain: StatusMember(StatusMember(x, "a"),
 * "b") is null when a is missing.
 */
#include "sim/tool/status_text.h"

#include <cstdio>

#include "sim/config/json_values.h"

namespace sim {

const nlohmann::json& StatusMember(const nlohmann::json& object, const char* key) {
    static const nlohmann::json NO_VALUE;
    if (!object.is_object()) return NO_VALUE;
    auto found = object.find(key);
    return found == object.end() ? NO_VALUE : *found;
}

std::string StatusText(const nlohmann::json& value, const char* nullText) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return nullText;
    return DumpJson(value, -1);
}

std::string StatusHex(const nlohmann::json& value, int width) {
    if (!value.is_number_unsigned() && !value.is_number_integer()) return "none";
    char text[24];
    // The width is a minimum: 300 with width 2 prints as 0x12C, and 10 with width 4 as 0x000A.
    std::snprintf(text, sizeof text, "0x%0*llX", width, static_cast<unsigned long long>(value.get<uint64_t>()));
    return text;
}

}  // namespace sim

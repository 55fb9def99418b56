// Pieces of kestrel-sim's status text, read from the status JSON: a member
// that may be missing, a value as text, a number in hex.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// The member, or null when the object lacks it (or is no object).
const nlohmann::json& StatusMember(const nlohmann::json& object, const char* key);
// A text as it is, anything else as JSON; null as nullText.
std::string StatusText(const nlohmann::json& value, const char* nullText);
// "0x" and at least width hex digits; "none" for what is no integer.
std::string StatusHex(const nlohmann::json& value, int width);

}  // namespace sim

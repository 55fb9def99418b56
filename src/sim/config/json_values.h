// Reading typed values out of JSON documents that come from outside (profile
// files, state files, command lines) without exceptions: every read checks
// the kind and range first and says what was wrong.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace sim {

// An unsigned integer within [0, maximum]: a JSON number, or a text in
// decimal or with "0x" (as typed on a command line).
bool ReadUnsigned(const nlohmann::json& value, uint64_t maximum, uint64_t* out);
bool ReadUnsignedText(const std::string& text, uint64_t maximum, uint64_t* out);

// true/false, or 0/1, or the texts "true", "false", "on", "off", "1", "0".
bool ReadBool(const nlohmann::json& value, bool* out);

// Optional members of an object: absent leaves *out alone. False (with
// *error naming the key) when present but of the wrong kind.
bool ReadMember(const nlohmann::json& object, const char* key, uint64_t maximum, uint64_t* out, std::string* error);
bool ReadMember(const nlohmann::json& object, const char* key, bool* out, std::string* error);
bool ReadMember(const nlohmann::json& object, const char* key, std::string* out, std::string* error);

// False, with *error, when the object has a key not in the list.
bool OnlyKnownKeys(const nlohmann::json& object, std::initializer_list<const char*> keys, const char* where,
                   std::string* error);

// Whether every value read (at any depth) comes back the same when the
// type is written again; members the type does not know are passed over.
bool KeptWhenWritten(const nlohmann::json& read, const nlohmann::json& written);

// A part of state.json, which only the server writes, read through the
// type's JSON macros: missing members keep their defaults. False when it is
// not an object, or a member has the wrong kind or does not fit its field
// (a number that comes back different when written again).
template <class T>
bool ReadState(const nlohmann::json& state, T* out) {
    if (!state.is_object()) return false;
    try {
        T loaded = state.get<T>();
        if (!KeptWhenWritten(state, nlohmann::json(loaded))) return false;
        *out = std::move(loaded);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Text of a document that never throws on bad UTF-8 (it is replaced).
std::string DumpJson(const nlohmann::json& value, int indent = 2);

// Parses text; false (with *error) when it is not JSON.
bool ParseJson(const std::string& text, nlohmann::json* value, std::string* error);

// Bytes as lower-case hex text and back.
std::string ToHex(const uint8_t* data, size_t size);
bool FromHex(const std::string& text, std::string* bytes);

}  // namespace sim

/*
 * Reads checked integers, booleans, texts and hex bytes out of JSON values without letting an
 * exception escape, and builds error texts that quote the offending key. ReadUnsignedText and
 * ReadUnsigned are the base readers; ReadBool and the ReadMember overloads build on them for
 * optional object members. OnlyKnownKeys and KeptWhenWritten check whole objects, ParseJson and
 * DumpJson convert documents to and from text without throwing, and ToHex and FromHex convert
 * bytes to and from text.
 */
#include "sim/config/json_values.h"

#include <cctype>

namespace sim {

bool ReadUnsignedText(const std::string& text, uint64_t maximum, uint64_t* out) {
    size_t start = 0;
    int base = 10;
    // "0x" alone is not taken as a prefix: it is read as decimal and fails at the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
        base = 16;
    }
    // An empty text fails here, as does any text made of the prefix alone.
    if (start >= text.size()) return false;
    uint64_t value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        // Cast to unsigned char first, because passing a negative char to the ctype functions is
        // undefined.
        int c = static_cast<unsigned char>(text[i]);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(c)) {
            digit = std::tolower(c) - 'a' + 10;
        } else {
            return false;
        }
        // Refuses before multiplying whenever value * base + digit would pass UINT64_MAX, so
        // "18446744073709551616" fails instead of wrapping round.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // The maximum is applied only after the whole text is read, so "0x100" with a maximum of 0xFF
    // fails here.
    if (value > maximum) return false;
    *out = value;
    return true;
}

bool ReadUnsigned(const nlohmann::json& value, uint64_t maximum, uint64_t* out) {
    // A non-negative integer may be stored as either an unsigned or a signed kind, so both are
    // checked; a floating-point number such as 1.0 matches neither and is refused.
    if (value.is_number_unsigned()) {
        uint64_t number = value.get<uint64_t>();
        if (number > maximum) return false;
        *out = number;
        return true;
    }
    if (value.is_number_integer()) {
        int64_t number = value.get<int64_t>();
        if (number < 0 || static_cast<uint64_t>(number) > maximum) return false;
        *out = static_cast<uint64_t>(number);
        return true;
    }
    if (value.is_string()) return ReadUnsignedText(value.get_ref<const std::string&>(), maximum, out);
    return false;
}

bool ReadBool(const nlohmann::json& value, bool* out) {
    if (value.is_boolean()) {
        *out = value.get<bool>();
        return true;
    }
    uint64_t number = 0;
    // Only integer numbers get here, read with a maximum of 1, so 2 is refused instead of being
    // taken as true, and a text such as "0x1" is not a boolean.
    if ((value.is_number_integer() || value.is_number_unsigned()) && ReadUnsigned(value, 1, &number)) {
        *out = number != 0;
        return true;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Exact, case-sensitive matches: "True" and "ON" are refused.
        if (text == "true" || text == "on" || text == "1") {
            *out = true;
            return true;
        }
        if (text == "false" || text == "off" || text == "0") {
            *out = false;
            return true;
        }
    }
    return false;
}

bool ReadMember(const nlohmann::json& object, const char* key, uint64_t maximum, uint64_t* out, std::string* error) {
    auto found = object.find(key);
    // An absent key succeeds without touching *out, so callers load their default into *out
    // beforehand.
    if (found == object.end()) return true;
    if (ReadUnsigned(*found, maximum, out)) return true;
    *error = std::string("\"") + key + "\" must be a number from 0 to " + std::to_string(maximum);
    return false;
}

bool ReadMember(const nlohmann::json& object, const char* key, bool* out, std::string* error) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (ReadBool(*found, out)) return true;
    *error = std::string("\"") + key + "\" must be true or false";
    return false;
}

bool ReadMember(const nlohmann::json& object, const char* key, std::string* out, std::string* error) {
    auto found = object.find(key);
    if (found == object.end()) return true;
    if (found->is_string()) {
        *out = found->get<std::string>();
        return true;
    }
    *error = std::string("\"") + key + "\" must be a text";
    return false;
}

bool OnlyKnownKeys(const nlohmann::json& object, std::initializer_list<const char*> keys, const char* where,
                   std::string* error) {
    if (!object.is_object()) {
        *error = std::string(where) + " must be an object";
        return false;
    }
    for (auto item = object.begin(); item != object.end(); ++item) {
        bool known = false;
        // The first key in the object's iteration order that is not in the list is the one the
        // error names.
        for (const char* key : keys) known = known || item.key() == key;
        if (!known) {
            *error = std::string("unknown key \"") + item.key() + "\" in " + where;
            return false;
        }
    }
    return true;
}

bool KeptWhenWritten(const nlohmann::json& read, const nlohmann::json& written) {
    if (read.is_object()) {
        if (!written.is_object()) return false;
        // Only keys that were read are checked, and a key the written form lacks is passed over,
        // so members the type ignores never cause a failure.
        for (auto member = read.begin(); member != read.end(); ++member) {
            auto kept = written.find(member.key());
            if (kept != written.end() && !KeptWhenWritten(member.value(), *kept)) return false;
        }
        return true;
    }
    if (read.is_array()) {
        // Arrays must keep their length and every element, so a list the type shortened or padded
        // fails.
        if (!written.is_array() || written.size() != read.size()) return false;
        for (size_t i = 0; i < read.size(); ++i) {
            if (!KeptWhenWritten(read[i], written[i])) return false;
        }
        return true;
    }
    // At the leaves the value must survive unchanged, so a number narrowed by the field it was
    // read into fails here.
    return read == written;
}

std::string DumpJson(const nlohmann::json& value, int indent) {
    // With replace, invalid UTF-8 in a string comes out as a replacement character instead of
    // throwing; non-ASCII text is written as it is.
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ParseJson(const std::string& text, nlohmann::json* value, std::string* error) {
    // With exceptions off the library returns a discarded value on a parse error; *value is left
    // alone then.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    *value = std::move(parsed);
    return true;
}

std::string ToHex(const uint8_t* data, size_t size) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High nibble first: the byte 0xA5 becomes "a5".
        text.push_back(DIGITS[data[i] >> 4]);
        text.push_back(DIGITS[data[i] & 0xF]);
    }
    return text;
}

bool FromHex(const std::string& text, std::string* bytes) {
    // An odd length cannot be whole bytes; an empty text gives empty bytes and succeeds.
    if (text.size() % 2 != 0) return false;
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        uint64_t value = 0;
        // Each pair is read as a "0x" text capped at 0xFF, so "ff" gives 255; *bytes is replaced
        // only once every pair has been read.
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !ReadUnsignedText("0x" + text.substr(i, 2), 0xFF, &value)) {
            return false;
        }
        out.push_back(static_cast<char>(value));
    }
    *bytes = std::move(out);
    return true;
}

}  // namespace sim

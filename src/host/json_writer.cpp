/*
 * Builds a flat JSON object as text: each Add method writes its key through AddKey, which puts a
 * comma before every member but the first, then appends the value's literal to m_Members, and
 * GetText wraps the result in braces.
 */
#include "host/json_writer.h"

#include <cstdio>

#include "host/text_output.h"
#include "os/utf8.h"

std::string JsonQuote(const std::wstring& text) {
    std::string utf8 = os::WideToUtf8(text);
    std::string out = "\"";
    // Escaping works on the UTF-8 bytes; bytes of 0x80 and up pass unchanged, so multibyte
    // characters stay whole.
    for (unsigned char character : utf8) {
        switch (character) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (character < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof(escape), "\\u%04x", character);
                out += escape;
            } else {
                out.push_back(static_cast<char>(character));
            }
        }
    }
    out += "\"";
    return out;
}

void CJsonObject::AddKey(const char* key) {
    if (!m_Members.empty()) m_Members += ",";
    m_Members += JsonQuote(NarrowToWide(key));
    m_Members += ":";
}

void CJsonObject::AddString(const char* key, const std::wstring& value) {
    AddKey(key);
    m_Members += JsonQuote(value);
}

void CJsonObject::AddNumber(const char* key, uint32_t value) {
    AddKey(key);
    m_Members += std::to_string(value);
}

void CJsonObject::AddBool(const char* key, bool value) {
    AddKey(key);
    m_Members += value ? "true" : "false";
}

void CJsonObject::AddNull(const char* key) {
    AddKey(key);
    m_Members += "null";
}

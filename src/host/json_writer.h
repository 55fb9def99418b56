// A flat JSON object, written member by member.
#pragma once

#include <cstdint>
#include <string>

class CJsonObject {
public:
    void AddString(const char* key, const std::wstring& value);
    void AddNumber(const char* key, uint32_t value);
    void AddBool(const char* key, bool value);
    void AddNull(const char* key);
    // The object's text on one line, without a line feed.
    std::string GetText() const { return "{" + m_Members + "}"; }

private:
    void AddKey(const char* key);

    std::string m_Members;
};

// A JSON string literal, quotes included, of wide text as UTF-8.
std::string JsonQuote(const std::wstring& text);

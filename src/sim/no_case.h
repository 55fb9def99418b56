// Names compared as Windows compares them: without regard to (ASCII) case.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace sim {

inline bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Takes prefix (any case) off the front of *text; false when it is not there.
inline bool StripPrefixNoCase(std::string* text, const std::string& prefix) {
    if (text->size() < prefix.size() || !EqualNoCase(text->substr(0, prefix.size()), prefix)) return false;
    text->erase(0, prefix.size());
    return true;
}

}  // namespace sim

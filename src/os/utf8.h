// UTF-8 of wide text, the same whatever the process locale or code page.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// UTF-8 of wide text (UTF-16 or UTF-32, whichever wchar_t holds); a
// surrogate pair is one character. Code units that are not text (lone
// surrogates, values past U+10FFFF) become U+FFFD.
std::string WideToUtf8(const wchar_t* text, size_t length);
std::string WideToUtf8(const std::wstring& text);

}  // namespace os

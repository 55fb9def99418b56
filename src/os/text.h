// Text services whose behaviour differs between the C runtimes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace os {

// Sets the process locale to the user's default for all categories.
void SetUserDefaultLocale();

// Wide printf with the Windows meaning of the conversions: "%s" and "%c" take
// wide text and characters, "%S" and "%C" narrow ones. Returns the number of
// characters written, or -1 when the result and its NUL do not fit in count.
int FormatWide(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);

// _wcsicmp and _wcsupr.
int CompareNoCase(const wchar_t* a, const wchar_t* b);
void UpperCase(wchar_t* text);

// One Shift_JIS two-byte sequence as a Unicode character, whatever the
// process locale (code page 932 / iconv); -1 when the pair is not valid.
int DecodeShiftJisPair(uint8_t lead, uint8_t trail);

}  // namespace os

#include "os/text.h"

#include <clocale>
#include <cwchar>

#include "os/win32/windows_api.h"

namespace os {

void SetUserDefaultLocale() { setlocale(LC_ALL, ""); }

// The C runtime's own _vsnwprintf, where "%s" is wide text; the MinGW C99
// printf that plain vswprintf may resolve to reads "%s" as narrow.
int FormatWide(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    if (buffer == nullptr || count == 0 || format == nullptr) return -1;
    va_list copy;
    va_copy(copy, args);
    int length = _vsnwprintf(buffer, count, format, copy);
    va_end(copy);
    // A result that fills the buffer exactly comes back without its NUL.
    if (length < 0 || static_cast<size_t>(length) >= count) {
        buffer[count - 1] = L'\0';
        return -1;
    }
    return length;
}

int CompareNoCase(const wchar_t* a, const wchar_t* b) { return _wcsicmp(a, b); }

void UpperCase(wchar_t* text) {
    if (text != nullptr) _wcsupr(text);
}

int DecodeShiftJisPair(uint8_t lead, uint8_t trail) {
    const char input[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    wchar_t output[2] = {0, 0};
    int count = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, input, 2, output, 2);
    return count == 1 ? static_cast<int>(output[0]) : -1;
}

}  // namespace os

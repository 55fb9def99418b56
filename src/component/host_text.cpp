/*
 * Copies at most MRX_TEXT_CHARS minus one characters, then always writes a terminator, so a null
 * text becomes empty.
 */
#include "component/host_text.h"

#include <cstddef>

#include "component/host_abi.h"

void CopyHostText(wchar_t* buffer, const wchar_t* text) {
    size_t length = 0;
    if (text != nullptr) {
        while (length + 1 < MRX_TEXT_CHARS && text[length] != L'\0') {
            buffer[length] = text[length];
            ++length;
        }
    }
    buffer[length] = L'\0';
}

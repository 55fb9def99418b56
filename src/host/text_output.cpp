#include "host/text_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "host/console_line.h"
#include "os/text.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Read on the plug-in's worker thread, set on the host's before it starts.
std::atomic<CConsole*> s_pOutputConsole{nullptr};

CConsole& HostOutputConsole() {
    CConsole* console = s_pOutputConsole.load(std::memory_order_acquire);
    return console != nullptr ? *console : StandardConsole();
}

void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
        out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (code >> 6)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (code >> 12)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (code >> 18)));
        out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string WideToUtf8(const wchar_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Through the unsigned type of the same width, so a 2-byte wchar_t
        // never sign-extends.
        uint32_t unit = sizeof(wchar_t) == 2 ? static_cast<uint16_t>(text[i])
                                             : static_cast<uint32_t>(text[i]);
        if (IsHighSurrogate(unit) && i + 1 < length) {
            uint32_t next = sizeof(wchar_t) == 2 ? static_cast<uint16_t>(text[i + 1])
                                                 : static_cast<uint32_t>(text[i + 1]);
            if (IsLowSurrogate(next)) {
                AppendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        if (IsHighSurrogate(unit) || IsLowSurrogate(unit) || unit > 0x10FFFF) unit = kReplacement;
        AppendUtf8(&out, unit);
    }
    return out;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

std::wstring NarrowToWide(const std::string& text) {
    std::wstring out;
    std::mbstate_t state{};
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        wchar_t character = 0;
        size_t used = std::mbrtowc(&character, next, static_cast<size_t>(end - next), &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*next)));
            state = std::mbstate_t{};
            ++next;
            continue;
        }
        out.push_back(character);
        next += used;
    }
    return out;
}

void SetHostOutputConsole(CConsole* console) { s_pOutputConsole.store(console, std::memory_order_release); }

int HostOutput(const wchar_t* format, ...) {
    if (format == nullptr) return 0;
    // The plug-in's texts fit the first size; longer ones get more room.
    for (size_t size = 1024; size <= 65536; size *= 8) {
        std::vector<wchar_t> buffer(size);
        va_list args;
        va_start(args, format);
        int written = os::FormatWide(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (written >= 0) {
            // Through the console, which takes the progress line away first.
            HostOutputConsole().PrintText(WideToUtf8(buffer.data(), static_cast<size_t>(written)));
            return written;
        }
    }
    HostOutputConsole().EndLiveLine(false);
    std::fputs("kestrel-host: the plug-in's output was too long to show\n", stderr);
    return -1;
}

/*
 * Routes the plug-in's output: HostOutput formats the wide text, converts it to UTF-8 and prints
 * it on the console stored by SetHostOutputConsole, or on StandardConsole() while none is stored.
 */
#include "host/text_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "host/console_line.h"
#include "os/text.h"
#include "os/utf8.h"

namespace {

// Read on the plug-in's worker thread, set on the host's before it starts.
std::atomic<CConsole*> s_pOutputConsole{nullptr};

CConsole& HostOutputConsole() {
    // The acquire load pairs with the release store in SetHostOutputConsole, so the worker thread
    // sees the console as the host thread left it.
    CConsole* console = s_pOutputConsole.load(std::memory_order_acquire);
    return console != nullptr ? *console : StandardConsole();
}

}  // namespace

std::wstring NarrowToWide(const std::string& text) {
    std::wstring out;
    std::mbstate_t state{};
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        wchar_t character = 0;
        size_t used = std::mbrtowc(&character, next, static_cast<size_t>(end - next), &state);
        // -1 is an invalid sequence, -2 an incomplete one at the end of the text, and 0 a null
        // character; each takes a single byte as its own code, so 0xE9 becomes U+00E9, and the
        // shift state starts over.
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
            HostOutputConsole().PrintText(os::WideToUtf8(buffer.data(), static_cast<size_t>(written)));
            return written;
        }
    }
    HostOutputConsole().EndLiveLine(false);
    std::fputs("kestrel-host: the plug-in's output was too long to show\n", stderr);
    return -1;
}

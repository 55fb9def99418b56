#include "os/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "os/posix/command_line.h"
#include "os/posix/convert.h"

namespace os {

std::wstring GetModuleFileName() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::wstring();
        if (static_cast<size_t>(length) < buffer.size()) {
            return posix::ToWindowsPath(std::string(buffer.data(), static_cast<size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::wstring GetCommandLine() {
    FILE* file = fopen("/proc/self/cmdline", "rb");
    if (file == nullptr) return std::wstring();
    std::string raw;
    char chunk[4096];
    size_t count;
    while ((count = fread(chunk, 1, sizeof chunk, file)) > 0) raw.append(chunk, count);
    fclose(file);

    // NUL-separated arguments, joined as Windows would have received them.
    std::wstring line;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        std::wstring argument = posix::ToWide(raw.substr(start, end - start).c_str());
        if (!first) line.push_back(L' ');
        if (first) {
            // The program name is taken whole up to its closing quote.
            bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
            line += quote ? L"\"" + argument + L"\"" : argument;
        } else {
            line += posix::QuoteArgument(argument);
        }
        first = false;
        start = end + 1;
    }
    return line;
}

bool GetEnvironmentVariable(const char* name, std::string* value) {
    if (name == nullptr) return false;
    const char* text = getenv(name);
    if (text == nullptr) return false;
    if (value != nullptr) *value = text;
    return true;
}

bool SetEnvironmentVariable(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') return false;
    if (value == nullptr) return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

std::wstring GetCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
    return posix::ToWindowsPath(buffer.data());
}

bool SetCurrentDirectory(const wchar_t* path) {
    if (path == nullptr) return false;
    return chdir(posix::MapPath(path).c_str()) == 0;
}

std::wstring GetSystemWindowsDirectory() {
    const char* text = getenv("KESTREL_WINDIR");
    if (text != nullptr && *text != '\0') return posix::ToWide(text);
    return L"C:\\Windows";
}

std::string GetSystemDirectoryNarrow() {
    return posix::ToNarrow(GetSystemWindowsDirectory().c_str()) + "\\system32";
}

}  // namespace os

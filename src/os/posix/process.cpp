/*
 * Answers process-level queries on a POSIX host: the executable path and the command line from
 * /proc/self, environment access, the working directory, the simulated Windows directory, %NAME%
 * expansion and the OS version the simulation server reports. Host paths are turned into Windows
 * form with ToWindowsPath, and incoming Windows paths are mapped back with MapPath.
 */
#include "os/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "os/command_line.h"
#include "os/posix/convert.h"
#include "os/posix/sim_client.h"

extern char** environ;

namespace os {

std::wstring GetModuleFileName() {
    // A test override, when set, takes priority over /proc.
    if (!GetModuleFileNameForTesting().empty()) return GetModuleFileNameForTesting();
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink truncates silently and does not add a NUL. A result that fills the buffer may
        // be cut, so the buffer is doubled and the call repeated; 4096 bytes read into 4096
        // retries with 8192.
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
        // A missing final NUL still yields the last argument.
        if (end == std::string::npos) end = raw.size();
        std::wstring argument = posix::ToWide(raw.substr(start, end - start).c_str());
        if (!first) line.push_back(L' ');
        if (first) {
            // The program name is taken whole up to its closing quote.
            bool quote = argument.empty() || argument.find_first_of(L" \t") != std::wstring::npos;
            line += quote ? L"\"" + argument + L"\"" : argument;
        } else {
            line += QuoteArgument(argument);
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
    // A null value removes the variable.
    if (value == nullptr) return unsetenv(name) == 0;
    return setenv(name, value, 1) == 0;
}

std::wstring GetCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    // getcwd fails with ERANGE when the buffer is too small, so the buffer is doubled until the
    // path fits. Any other error returns an empty string.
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
    // Lookup order: a non-empty override variable taken as given, then "windows" under the
    // simulator's state directory, then C:\Windows.
    const char* text = getenv("KESTREL_WINDIR");
    if (text != nullptr && *text != '\0') return posix::ToWide(text);
    std::string state;
    if (posix::SimStateDirectory(&state)) {
        while (state.size() > 1 && state.back() == '/') state.pop_back();
        return posix::ToWindowsPath(state == "/" ? "/windows" : state + "/windows");
    }
    return L"C:\\Windows";
}

std::string GetSystemDirectoryNarrow() { return posix::ToNarrow(GetSystemWindowsDirectory().c_str()) + "\\system32"; }

namespace {

bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    // Compares character by character with towupper, and both strings must end at the same point,
    // so "Path" does not match "PathExt".
    for (; i < a.size() && b[i] != L'\0'; ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) return false;
    }
    return i == a.size() && b[i] == L'\0';
}

// Environment names are looked up without regard to case, as on Windows.
bool LookUpVariable(const std::wstring& name, std::wstring* value) {
    // SystemRoot and windir always resolve to the simulated Windows directory, even when the host
    // environment sets them.
    if (EqualNoCase(name, L"SystemRoot") || EqualNoCase(name, L"windir")) {
        *value = GetSystemWindowsDirectory();
        return true;
    }
    std::string narrow = posix::ToNarrow(name.c_str());
    // An exact-case match is tried first. Only if none exists is environ scanned for a
    // case-insensitive match, and the first match wins.
    if (const char* exact = getenv(narrow.c_str())) {
        *value = posix::ToWide(exact);
        return true;
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = strchr(*entry, '=');
        // Entries with no '=' or with an empty name are skipped.
        if (equals == nullptr || equals == *entry) continue;
        std::wstring candidate = posix::ToWide(std::string(*entry, static_cast<size_t>(equals - *entry)).c_str());
        if (EqualNoCase(candidate, name.c_str())) {
            *value = posix::ToWide(equals + 1);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ExpandEnvironmentStrings(const wchar_t* text, std::wstring* expanded) {
    if (text == nullptr || expanded == nullptr) return false;
    std::wstring out;
    const wchar_t* p = text;
    while (*p != L'\0') {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        const wchar_t* close = wcschr(p + 1, L'%');
        // A '%' with no closing '%' copies the rest of the text unchanged.
        if (close == nullptr) {
            out += p;
            break;
        }
        std::wstring name(p + 1, close);
        std::wstring value;
        // For "%A%B%" with A unset, "%A" is copied and scanning resumes at the second '%', so
        // "%B%" can still expand. An empty name such as "%%" is also kept as written.
        if (!name.empty() && LookUpVariable(name, &value)) {
            out += value;
            p = close + 1;
        } else {
            // Kept as written; its closing '%' may open the next name.
            out.append(p, close);
            p = close;
        }
    }
    *expanded = out;
    return true;
}

uint32_t GetWindowsVersion() {
    constexpr uint32_t WINDOWS10 = 0x0A00;
    uint32_t major = 0;
    uint32_t minor = 0;
    posix::SimResult result =
        posix::SimTransact(posix::SimRequest(simwire::Op::OsVersion), 0, [&](simwire::CWireReader& reply) {
            major = reply.U32();
            minor = reply.U32();
            // The third field is read and ignored.
            reply.U32();
            return true;
        });
    // Without a server reply the version defaults to Windows 10's 0x0A00.
    if (result != posix::SimResult::Ok) return WINDOWS10;
    // The major version goes in the high byte and the minor in the low byte, so 6.1 gives 0x0601.
    return (major << 8) | (minor & 0xFF);
}

}  // namespace os

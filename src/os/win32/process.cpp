#include "os/process.h"

#include <vector>

#include "os/win32/handle.h"

namespace os {
namespace {

// Calls a "fill this buffer" function, growing the buffer until the text fits.
// The call returns the length without the NUL, or the size needed (with the
// NUL) when the buffer is too small; 0 is a failure.
template <typename Char, typename Fill>
std::basic_string<Char> FillGrowing(DWORD start, Fill fill) {
    std::vector<Char> buffer(start);
    for (;;) {
        DWORD length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::basic_string<Char>();
        if (length < buffer.size()) return std::basic_string<Char>(buffer.data(), length);
        buffer.resize(length > buffer.size() ? length : buffer.size() * 2);
    }
}

}  // namespace

std::wstring GetModuleFileName() {
    if (!GetModuleFileNameForTesting().empty()) return GetModuleFileNameForTesting();
    // A cut-off name is filled to the end of the buffer; then it is retried
    // with more room instead of being taken as the path.
    return FillGrowing<wchar_t>(MAX_PATH, [](wchar_t* buffer, DWORD size) {
        DWORD length = GetModuleFileNameW(nullptr, buffer, size);
        return length >= size ? size : length;
    });
}

std::wstring GetCommandLine() {
    const wchar_t* line = GetCommandLineW();
    return line != nullptr ? std::wstring(line) : std::wstring();
}

bool GetEnvironmentVariable(const char* name, std::string* value) {
    if (name == nullptr) return false;
    std::vector<char> buffer(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (length < buffer.size()) {
            if (value != nullptr) value->assign(buffer.data(), length);
            return true;
        }
        buffer.resize(length);
    }
}

bool SetEnvironmentVariable(const char* name, const char* value) {
    if (name == nullptr || *name == '\0') return false;
    return SetEnvironmentVariableA(name, value) != FALSE;
}

std::wstring GetCurrentDirectory() {
    return FillGrowing<wchar_t>(MAX_PATH,
                                [](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
}

bool SetCurrentDirectory(const wchar_t* path) { return path != nullptr && SetCurrentDirectoryW(path) != FALSE; }

std::wstring GetSystemWindowsDirectory() {
    return FillGrowing<wchar_t>(MAX_PATH,
                                [](wchar_t* buffer, DWORD size) { return GetSystemWindowsDirectoryW(buffer, size); });
}

std::string GetSystemDirectoryNarrow() {
    return FillGrowing<char>(MAX_PATH, [](char* buffer, DWORD size) { return GetSystemDirectoryA(buffer, size); });
}

uint32_t RunProcess(const wchar_t* applicationName, const wchar_t* commandLine, uint32_t timeoutMs) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof started);

    const wchar_t* application = applicationName != nullptr && *applicationName != L'\0' ? applicationName : nullptr;
    bool hasLine = commandLine != nullptr && *commandLine != L'\0';
    if (application == nullptr && !hasLine) return WIN_ERROR_INVALID_PARAMETER;
    // CreateProcessW may write into the command line. Without one, the
    // application name serves as the command line.
    std::vector<wchar_t> line;
    if (hasLine) line.assign(commandLine, commandLine + wcslen(commandLine) + 1);
    if (!CreateProcessW(application, hasLine ? line.data() : nullptr, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &started)) {
        return GetLastError();
    }
    win32::CHandle process(started.hProcess);
    win32::CHandle thread(started.hThread);

    DWORD wait = WaitForSingleObject(process.Get(), timeoutMs);
    if (wait == WAIT_TIMEOUT) return WIN_ERROR_TIMEOUT;
    if (wait != WAIT_OBJECT_0) return GetLastError();
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.Get(), &exitCode)) return GetLastError();
    return exitCode;
}

bool ExpandEnvironmentStrings(const wchar_t* text, std::wstring* expanded) {
    if (text == nullptr || expanded == nullptr) return false;
    if (*text == L'\0') {
        expanded->clear();
        return true;
    }
    // The call returns the size needed with the NUL, or 0 on failure.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD needed = ExpandEnvironmentStringsW(text, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (needed == 0) return false;
        if (needed <= buffer.size()) {
            expanded->assign(buffer.data());
            return true;
        }
        buffer.resize(needed);
    }
}

uint32_t GetWindowsVersion() {
    // RtlGetVersion tells the truth where GetVersionExW reports what the
    // program's manifest claims to support.
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "RtlGetVersion") : nullptr;
    bool known = false;
    if (found != nullptr) {
        RtlGetVersionFunction getVersion = reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(found));
        known = getVersion(&info) == 0;
    }
    if (!known && !GetVersionExW(&info)) return 0;
    return (info.dwMajorVersion << 8) | (info.dwMinorVersion & 0xFF);
}

}  // namespace os

// The running process: its executable, command line, environment and current
// directory, and starting other programs. Paths come back in Windows form.
#pragma once

#include <cstdint>
#include <string>

namespace os {

// Windows error codes the port reports on every platform.
constexpr uint32_t WIN_ERROR_SUCCESS = 0;
constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t WIN_ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t WIN_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t WIN_ERROR_BAD_FORMAT = 11;
constexpr uint32_t WIN_ERROR_INVALID_DATA = 13;
constexpr uint32_t WIN_ERROR_GEN_FAILURE = 31;
constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t WIN_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t WIN_ERROR_MORE_DATA = 234;
constexpr uint32_t WIN_ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t WIN_ERROR_BAD_EXE_FORMAT = 193;
constexpr uint32_t WIN_ERROR_TIMEOUT = 1460;

// True in the Windows builds.
constexpr bool IsWindows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

// Full path of the process's executable file (GetModuleFileNameW(NULL)).
// A path longer than 259 characters comes back whole, not cut.
std::wstring GetModuleFileName();

// Tests only: GetModuleFileName answers this path from now on, so that a
// test can put the "host program's directory" where its files are; empty
// gives the real path back. Set it while no other thread asks.
void SetModuleFileNameForTesting(const std::wstring& path);
// The path set above, or empty; the backends consult it.
const std::wstring& GetModuleFileNameForTesting();

// The whole command line as the process received it (GetCommandLineW).
std::wstring GetCommandLine();

// False when the variable is not set.
bool GetEnvironmentVariable(const char* name, std::string* value);
bool SetEnvironmentVariable(const char* name, const char* value);  // null value unsets

std::wstring GetCurrentDirectory();
bool SetCurrentDirectory(const wchar_t* path);

// The Windows directory (GetSystemWindowsDirectoryW). On POSIX it is the
// Windows-form text in KESTREL_WINDIR; else the simulated machine's one (the
// "windows" directory of the state directory that UseSimulatorConnection or
// KESTREL_SIM names); else "C:\Windows".
std::wstring GetSystemWindowsDirectory();
// The system directory in narrow form (GetSystemDirectoryA).
std::string GetSystemDirectoryNarrow();

// ExpandEnvironmentStringsW: every %NAME% of a set variable is replaced by
// its value; unknown names stay as they are. On POSIX %SystemRoot% and
// %windir% (any case) are GetSystemWindowsDirectory(). False for a null text.
bool ExpandEnvironmentStrings(const wchar_t* text, std::wstring* expanded);

// The running Windows version as (major << 8) | minor, 0x0A00 for Windows 10.
// POSIX: the simulated machine's version, 0x0A00 when there is no server.
uint32_t GetWindowsVersion();

// Starts a program with its window hidden and waits up to timeoutMs for it.
// With an application name, commandLine is its whole command line; without
// one (null or empty), the program is the first token of commandLine. An
// application name without a directory is looked for in the current directory.
// Returns the exit code, WIN_ERROR_TIMEOUT when the wait ran out (the program is
// left running), or the system error when it could not be started. A
// timeoutMs of 0xFFFFFFFF waits without limit.
uint32_t RunProcess(const wchar_t* applicationName, const wchar_t* commandLine, uint32_t timeoutMs);

}  // namespace os

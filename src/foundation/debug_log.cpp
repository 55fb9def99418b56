#include "foundation/debug_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/debug_log_testing.h"
#include "os/clock.h"
#include "os/debug_output.h"
#include "os/file.h"
#include "os/no_destructor.h"
#include "os/process.h"

namespace {

constexpr size_t PATH_SIZE = 260;
constexpr size_t MESSAGE_SIZE = 1024;
// GetDateFormatA and GetTimeFormatA write into 64-character buffers.
constexpr size_t DATE_TIME_SIZE = 64;
const char DEFAULT_LOG_NAME[] = "\\MRXSYSTEM\\log\\flash.debug.log";
const char BANNER[] = "%s\n\t\tFirmware Flash Debug Log\n\n\t\t%s\n%s\n";

// Process-wide and never destroyed: the log must stay usable until the very
// last act of unloading, after static objects may already have gone.
struct SLogState {
    int32_t state = -1;  // -1 unresolved, 1 on
    char path[PATH_SIZE] = {};
    os::CFile file;
    bool headerWritten = false;
    // Keeps messages whole and in order if two threads ever log at once.
    std::mutex lock;
};

SLogState& Log() {
    static os::CNoDestructor<SLogState> s_State;
    return s_State.Get();
}

void CopyTruncated(char* target, size_t size, const std::string& text) {
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), length);
    target[length] = 0;
}

std::string Truncated(const std::string& text, size_t size) {
    return text.size() < size ? text : text.substr(0, size - 1);
}

void ResolvePath(SLogState& log) {
    std::string path;
    // An empty value counts as unset, as GetEnvironmentVariableA reports it.
    if (!os::GetEnvironmentVariable("ZVFLASHLOG", &path) || path.empty()) {
        path = DefaultLogPath(os::GetSystemDirectoryNarrow().c_str());
    }
    CopyTruncated(log.path, PATH_SIZE, path);
    log.state = 1;
}

bool OpenLog(SLogState& log) {
    if (log.path[0] == 0) {
        return false;
    }
    if (!log.file.Open(log.path, os::FileMode::AppendText)) {
        char text[PATH_SIZE + 64];
        std::snprintf(text, sizeof(text), "Failed to open log file: %s\n", log.path);
        os::OutputDebugString(text);
        log.path[0] = 0;
        return false;
    }
    return true;
}

void WriteBanner(SLogState& log) {
    const std::string rule = std::string(79, '-') + "\n";
    const os::LocalTime now = os::Clock().GetLocalTime();
    const std::string date = Truncated(os::FormatLocalDate(now), DATE_TIME_SIZE);
    const std::string time = Truncated(os::FormatLocalTime(now), DATE_TIME_SIZE);
    char dateTime[2 * DATE_TIME_SIZE + 8];
    std::snprintf(dateTime, sizeof(dateTime), "%s %s\n", date.c_str(), time.c_str());
    char banner[512];
    std::snprintf(banner, sizeof(banner), BANNER, rule.c_str(), dateTime, rule.c_str());
    log.file.WriteText(banner);
    log.headerWritten = true;
}

void CloseLog(SLogState& log) {
    if (log.file.IsOpen()) {
        log.file.WriteText("\n");
        log.file.Close();
    }
}

// Under the lock; message is null for the close.
void Write(SLogState& log, const char* message) {
    if (log.state == -1) {
        ResolvePath(log);
    }
    if (message == nullptr) {
        CloseLog(log);
        return;
    }
    if (!log.file.IsOpen() && !OpenLog(log)) {
        return;
    }
    if (!log.headerWritten) {
        WriteBanner(log);
    }
    log.file.WriteText(message);
    log.file.Flush();
}

}  // namespace

void DebugLog(const char* format, ...) noexcept {
    SLogState& log = Log();
    char message[MESSAGE_SIZE];
    message[0] = 0;
    if (format != nullptr) {
        // Formatted before taking the lock, so a fault in a caller's
        // argument cannot leave the lock held.
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        message[MESSAGE_SIZE - 1] = 0;
    }

    // The log is called from every boundary's handler of a failure, so it
    // must not fail itself. What can throw (the path, the banner's texts)
    // does so before anything is written: the message is lost, the file
    // stays whole, and the next message tries again.
    try {
        std::lock_guard<std::mutex> guard(log.lock);
        Write(log, format == nullptr ? nullptr : message);
    } catch (...) {
    }
}

std::string DefaultLogPath(const char* systemDirectory) {
    std::string path;
    if (systemDirectory != nullptr) {
        // The drive: "C:" of "C:\Windows\system32".
        path.assign(systemDirectory, systemDirectory[0] == 0 ? 0 : systemDirectory[1] == 0 ? 1 : 2);
    }
    return path + DEFAULT_LOG_NAME;
}

void ResetDebugLogForTesting() {
    SLogState& log = Log();
    std::lock_guard<std::mutex> guard(log.lock);
    if (log.file.IsOpen()) {
        log.file.Close();
    }
    log.state = -1;
    log.path[0] = 0;
    log.headerWritten = false;
}

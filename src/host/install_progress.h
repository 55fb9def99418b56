// The live progress of an installation: while Install blocks the host's
// thread, a thread of the host follows the plug-in's debug log and shows
// what it says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/progress_printer.h"
#include "host/progress_tracker.h"

class CConsole;

constexpr uint32_t LOG_POLL_INTERVAL_MS = 100;

// The file the plug-in's debug log goes to, chosen as the plug-in chooses
// it: ZVFLASHLOG when set and not empty (cut to the plug-in's 259
// characters), else \MRXSYSTEM\log\flash.debug.log on the system drive.
std::string GetDebugLogPath();

// What a growing file gained since the last look. The file may be missing
// at first, and may be truncated or replaced by a shorter one; reading then
// starts again from its beginning.
class CLogTail {
public:
    explicit CLogTail(std::string path) : m_Path(std::move(path)) {}

    // Starts after what the file holds now (at 0 when it does not exist).
    void Begin();
    // Appends the new bytes to text; restarted is set when the file shrank.
    void ReadNew(std::string* text, bool* restarted);

private:
    std::string m_Path;
    int64_t m_Offset = 0;
};

class CInstallProgress {
public:
    CInstallProgress(std::string logPath, const RecordTotal& total, bool terminal, CConsole* console)
        : m_Tail(std::move(logPath)), m_Printer(console, terminal, total) {}
    ~CInstallProgress() { Stop(); }
    CInstallProgress(const CInstallProgress&) = delete;
    CInstallProgress& operator=(const CInstallProgress&) = delete;

    // Just before Install: notes the time and the log's size and starts
    // the thread. Without a thread only Stop's last look is shown.
    void Start();
    // Install returned: waits for the thread, reads the log one last time
    // and ends the display.
    void Stop();
    // One look at the log and an update of the display.
    void Poll();

    // After Stop: what the log told and the time Install took.
    const ProgressState& GetState() const { return m_Tracker.GetState(); }
    FlashStep GetLastStepReached() const { return m_Tracker.GetLastStepReached(); }
    uint32_t GetDurationMs() const { return m_DurationMs; }

private:
    static void ThreadMain(void* argument);
    uint32_t GetElapsedMs() const;
    void ReadLog(std::vector<ProgressState>* changes);

    CLogTail m_Tail;
    CProgressTracker m_Tracker;
    CProgressPrinter m_Printer;
    uint32_t m_StartTick = 0;
    uint32_t m_DurationMs = 0;
    bool m_Started = false;
    bool m_ThreadRunning = false;
    std::atomic<bool> m_StopRequested{false};
    std::mutex m_Lock;
    std::condition_variable m_ThreadEnded;
};

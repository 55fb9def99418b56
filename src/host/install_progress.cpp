#include "host/install_progress.h"

#include "os/clock.h"
#include "os/file.h"
#include "os/process.h"
#include "os/thread.h"

namespace {

// The plug-in keeps its log's path in 260 characters.
constexpr size_t LOG_PATH_MAX = 259;
const char DEFAULT_LOG_NAME[] = "\\MRXSYSTEM\\log\\flash.debug.log";
constexpr size_t READ_CHUNK = 16 * 1024;

}  // namespace

std::string GetDebugLogPath() {
    std::string path;
    if (os::GetEnvironmentVariable("ZVFLASHLOG", &path) && !path.empty()) {
        return path.size() > LOG_PATH_MAX ? path.substr(0, LOG_PATH_MAX) : path;
    }
    // The drive of the system directory ("C:" of "C:\Windows\system32").
    const std::string system = os::GetSystemDirectoryNarrow();
    return system.substr(0, system.size() < 2 ? system.size() : 2) + DEFAULT_LOG_NAME;
}

void CLogTail::Begin() {
    m_Offset = 0;
    os::CFile file;
    int64_t size = 0;
    if (file.Open(m_Path.c_str(), os::FileMode::ReadBinary) && file.GetSize(&size)) m_Offset = size;
}

void CLogTail::ReadNew(std::string* text, bool* restarted) {
    *restarted = false;
    os::CFile file;
    int64_t size = 0;
    // Missing (not written yet, or being replaced): look again next time.
    if (!file.Open(m_Path.c_str(), os::FileMode::ReadBinary) || !file.GetSize(&size)) return;
    if (size < m_Offset) {
        m_Offset = 0;
        *restarted = true;
    }
    if (size == m_Offset || !file.Seek(m_Offset)) return;
    char buffer[READ_CHUNK];
    while (m_Offset < size) {
        const int64_t left = size - m_Offset;
        const size_t want = left < static_cast<int64_t>(sizeof(buffer)) ? static_cast<size_t>(left) : sizeof(buffer);
        const size_t got = file.Read(buffer, want);
        if (got == 0) break;
        text->append(buffer, got);
        m_Offset += static_cast<int64_t>(got);
    }
}

uint32_t CInstallProgress::GetElapsedMs() const { return os::GetTickCount() - m_StartTick; }

void CInstallProgress::ReadLog(std::vector<ProgressState>* changes) {
    std::string text;
    bool restarted = false;
    m_Tail.ReadNew(&text, &restarted);
    if (restarted) m_Tracker.DropPartialLine();
    m_Tracker.Feed(text.data(), text.size(), changes);
}

void CInstallProgress::Poll() {
    std::vector<ProgressState> changes;
    ReadLog(&changes);
    m_Printer.Update(changes, m_Tracker.GetState(), GetElapsedMs());
}

void CInstallProgress::ThreadMain(void* argument) {
    CInstallProgress* self = static_cast<CInstallProgress*>(argument);
    try {
        while (!self->m_StopRequested.load(std::memory_order_acquire)) {
            self->Poll();
            os::Sleep(LOG_POLL_INTERVAL_MS);
        }
    } catch (...) {
        // Out of memory: the display stands still until Stop's last look.
    }
    std::lock_guard<std::mutex> guard(self->m_Lock);
    self->m_ThreadRunning = false;
    // Notified under the lock: Stop may destroy the object once it sees
    // the flag, and must not do so before this call is over.
    self->m_ThreadEnded.notify_all();
}

void CInstallProgress::Start() {
    if (m_Started) return;
    m_Started = true;
    m_StartTick = os::GetTickCount();
    m_Tail.Begin();
    m_StopRequested.store(false, std::memory_order_release);
    m_ThreadRunning = true;
    if (!os::StartThread(ThreadMain, this)) m_ThreadRunning = false;
}

void CInstallProgress::Stop() {
    if (!m_Started) return;
    m_Started = false;
    // Install has returned: the thread's last sleep is not part of it.
    m_DurationMs = GetElapsedMs();
    m_StopRequested.store(true, std::memory_order_release);
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        m_ThreadEnded.wait(guard, [this] { return !m_ThreadRunning; });
    }
    std::vector<ProgressState> changes;
    ReadLog(&changes);
    m_Printer.Finish(changes, m_Tracker.GetState(), m_DurationMs);
}

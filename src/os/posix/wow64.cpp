// WOW64 exists only on Windows. A test may have this process behave as a
// 32-bit one on 64-bit Windows: then redirection is a per-thread switch, on
// until the thread turns it off, as Windows keeps it, and it bends the paths
// of the Windows directory's "system32" to "syswow64" (wow64_paths.h).
#include "os/wow64.h"

#include <atomic>
#include <cctype>

#include "os/posix/convert.h"
#include "os/posix/wow64_paths.h"
#include "os/process.h"

namespace os {
namespace {

std::atomic<bool> g_Wow64ForTesting{false};
thread_local bool t_RedirectionOff = false;

bool Simulated() { return g_Wow64ForTesting.load(std::memory_order_relaxed); }

// A path without its drive, with '\' separators, in lower case.
std::string Comparable(const std::string& path) {
    std::string out = path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    for (char& c : out) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool QueryWow64Process(bool* isWow64) {
    const bool simulated = Simulated();
    if (isWow64 != nullptr) *isWow64 = simulated;
    return simulated;
}

bool CallEnableFsRedirection(bool enable, bool* result) {
    if (result != nullptr) *result = false;
    if (!Simulated()) return false;
    t_RedirectionOff = !enable;
    if (result != nullptr) *result = true;
    return true;
}

CFsRedirectionOff::CFsRedirectionOff() {
    if (!Simulated()) return;
    m_pOldValue = t_RedirectionOff ? this : nullptr;
    t_RedirectionOff = true;
    m_Active = true;
}

CFsRedirectionOff::~CFsRedirectionOff() {
    if (m_Active) t_RedirectionOff = m_pOldValue != nullptr;
}

void SetWow64ForTesting(bool isWow64) {
    g_Wow64ForTesting.store(isWow64, std::memory_order_relaxed);
    t_RedirectionOff = false;
}

namespace posix {

std::string Wow64RedirectedPath(const std::string& path) {
    if (!Simulated() || t_RedirectionOff) return path;
    const std::string windows = ToNarrow(GetSystemWindowsDirectory().c_str());
    const std::string system = Comparable(windows + "\\system32");
    const std::string candidate = Comparable(path);
    if (candidate.compare(0, system.size(), system) != 0) return path;
    if (candidate.size() > system.size() && candidate[system.size()] != '\\') return path;
    const size_t drive = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    const std::string windowsPart = Comparable(windows);
    return path.substr(0, drive + windowsPart.size()) + "\\syswow64" + path.substr(drive + system.size());
}

}  // namespace posix
}  // namespace os

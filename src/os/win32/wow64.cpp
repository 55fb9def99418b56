/*
 * Looks up the WOW64 entry points in kernel32 at run time and caches each one in an atomic. The
 * query functions return false when an entry point is missing. CFsRedirectionOff switches
 * file-system redirection off in its constructor and back in its destructor, but only when it did
 * the switching itself.
 */
#include "os/wow64.h"

#include <atomic>

#include "os/win32/windows_api.h"

namespace os {
namespace {

using IsWow64ProcessProc = BOOL(WINAPI*)(HANDLE, PBOOL);
using EnableRedirectionProc = BOOLEAN(WINAPI*)(BOOLEAN);
using DisableRedirectionProc = BOOL(WINAPI*)(PVOID*);
using RevertRedirectionProc = BOOL(WINAPI*)(PVOID);

// Looked up in kernel32 on first use; looked up again while it is missing.
template <typename Proc>
Proc Lookup(std::atomic<Proc>* cache, const char* name) {
    // The acquire load pairs with the release store below, and two threads may both look up and
    // store the same pointer. A missing entry point stores null, so the next call tries again.
    Proc proc = cache->load(std::memory_order_acquire);
    if (proc != nullptr) return proc;
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return nullptr;
    proc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
    cache->store(proc, std::memory_order_release);
    return proc;
}

std::atomic<IsWow64ProcessProc> g_IsWow64Process{nullptr};
std::atomic<EnableRedirectionProc> g_EnableRedirection{nullptr};
std::atomic<DisableRedirectionProc> g_DisableRedirection{nullptr};
std::atomic<RevertRedirectionProc> g_RevertRedirection{nullptr};

}  // namespace

bool QueryWow64Process(bool* isWow64) {
    IsWow64ProcessProc proc = Lookup(&g_IsWow64Process, "IsWow64Process");
    if (proc == nullptr) return false;
    BOOL flag = FALSE;
    proc(GetCurrentProcess(), &flag);
    if (isWow64 != nullptr) *isWow64 = flag != FALSE;
    return true;
}

bool CallEnableFsRedirection(bool enable, bool* result) {
    EnableRedirectionProc proc = Lookup(&g_EnableRedirection, "Wow64EnableWow64FsRedirection");
    if (proc == nullptr) return false;
    BOOLEAN done = proc(enable ? TRUE : FALSE);
    if (result != nullptr) *result = done != FALSE;
    return true;
}

CFsRedirectionOff::CFsRedirectionOff() {
    bool isWow64 = false;
    if (!QueryWow64Process(&isWow64) || !isWow64) return;
    DisableRedirectionProc disable = Lookup(&g_DisableRedirection, "Wow64DisableWow64FsRedirection");
    // Without a way back, redirection is left as it is.
    if (disable == nullptr || Lookup(&g_RevertRedirection, "Wow64RevertWow64FsRedirection") == nullptr) return;
    // m_Active is set only when the switch succeeded, so the destructor never reverts a state it
    // did not change.
    m_Active = disable(&m_pOldValue) != FALSE;
}

CFsRedirectionOff::~CFsRedirectionOff() {
    if (!m_Active) return;
    // The constructor cached the revert pointer before disabling, so it is found here whenever
    // m_Active is set.
    RevertRedirectionProc revert = g_RevertRedirection.load(std::memory_order_acquire);
    if (revert != nullptr) revert(m_pOldValue);
}

// Whether a process runs under WOW64 is the system's answer here.
void SetWow64ForTesting(bool) {}

}  // namespace os

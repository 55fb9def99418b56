#include "os/wow64.h"

#include <atomic>

#include "os/win32/windows_api.h"

namespace os {
namespace {

using IsWow64ProcessProc = BOOL(WINAPI*)(HANDLE, PBOOL);
using EnableRedirectionProc = BOOLEAN(WINAPI*)(BOOLEAN);

// Looked up in kernel32 on first use; looked up again while it is missing.
template <typename Proc>
Proc Lookup(std::atomic<Proc>* cache, const char* name) {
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

}  // namespace os

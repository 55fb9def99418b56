/*
 * Forwards firmware table queries to the system's GetSystemFirmwareTable, which is found once in
 * kernel32 and cached; where it is absent, every query returns 0.
 */
#include "os/firmware_table.h"

#include <atomic>

#include "os/win32/windows_api.h"

namespace os {
namespace {

using FirmwareTableProc = UINT(WINAPI*)(DWORD, DWORD, PVOID, DWORD);

// Looked up in kernel32 at run time: older systems do not have it.
FirmwareTableProc Lookup() {
    // A failed lookup stores null, so later calls look it up again, and two racing first calls
    // both store the same address.
    static std::atomic<FirmwareTableProc> s_Proc{nullptr};
    FirmwareTableProc proc = s_Proc.load(std::memory_order_acquire);
    if (proc != nullptr) return proc;
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) return nullptr;
    proc = reinterpret_cast<FirmwareTableProc>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetSystemFirmwareTable")));
    s_Proc.store(proc, std::memory_order_release);
    return proc;
}

}  // namespace

uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) {
    FirmwareTableProc proc = Lookup();
    if (proc == nullptr) return 0;
    // A null buffer is passed with size 0, which asks the system only for the size the table
    // needs.
    return proc(provider, tableId, buffer, buffer == nullptr ? 0 : size);
}

}  // namespace os

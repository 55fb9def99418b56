/*
 * Sends lock and unlock requests to the test hook when one is set, otherwise to the OS memory lock
 * calls. Results are passed back unchanged.
 */
#include "platform/memory_lock.h"

#include "os/system_control.h"
#include "platform/platform_testing.h"

namespace {

// Null until a test sets a hook; setting null again restores the OS calls.
IMemoryLockForTesting* g_pMemoryLock = nullptr;

}  // namespace

void SetMemoryLockForTesting(IMemoryLockForTesting* memoryLock) { g_pMemoryLock = memoryLock; }

bool LockMemoryPages(void* address, size_t size) {
    if (g_pMemoryLock != nullptr) return g_pMemoryLock->Lock(address, size);
    return os::LockMemory(address, size);
}

bool UnlockMemoryPages(void* address, size_t size) {
    if (g_pMemoryLock != nullptr) return g_pMemoryLock->Unlock(address, size);
    return os::UnlockMemory(address, size);
}

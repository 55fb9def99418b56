// Process privileges, restarting the machine, locking pages in memory and
// the packed OS version. Windows: the real calls; POSIX: the simulated
// server records a restart and never carries it out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// Opens the process token for TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, looks
// up "SeShutdownPrivilege" on this system and enables it alone, without
// asking for the previous state. False when the token cannot be opened or
// the adjustment fails.
bool EnableShutdownPrivilege();

// InitiateSystemShutdownW for this machine: message "", time-out 0,
// applications closed by force, restart afterwards.
bool InitiateSystemRestart();

// VirtualLock / VirtualUnlock.
bool LockMemory(void* address, size_t size);
bool UnlockMemory(void* address, size_t size);

// GetVersion(): the low byte is the major version, the next the minor.
uint32_t GetPackedVersion();

}  // namespace os

// Locking request buffers in physical memory (VirtualLock), through a hook
// that tests can watch.
#pragma once

#include <cstddef>

bool LockMemoryPages(void* address, size_t size);
bool UnlockMemoryPages(void* address, size_t size);

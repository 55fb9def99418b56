/*
 * Busy lock over one LONG: acquire swaps 0 to 1 and yields with a zero delay between tries, and
 * release stores 0.
 */
#include "driver_lock.h"

void DriverLockInitialize(DRIVER_LOCK* lock) { lock->held = 0; }

void DriverLockAcquire(DRIVER_LOCK* lock) {
    LARGE_INTEGER yield;
    yield.QuadPart = 0;
    while (InterlockedCompareExchange(&lock->held, 1, 0) != 0) KeDelayExecutionThread(KernelMode, FALSE, &yield);
}

void DriverLockRelease(DRIVER_LOCK* lock) { InterlockedExchange(&lock->held, 0); }

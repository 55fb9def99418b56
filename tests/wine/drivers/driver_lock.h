/* A lock held across a request to the server. Wine's kernel mutexes can
 * leave a waiter asleep after the owner lets go, so this is a plain flag
 * taken by compare-and-swap; a waiter yields its time slice until it is
 * free. */
#pragma once

#include <ntddk.h>

typedef struct DRIVER_LOCK {
    volatile LONG held;
} DRIVER_LOCK;

void DriverLockInitialize(DRIVER_LOCK* lock);
void DriverLockAcquire(DRIVER_LOCK* lock);
void DriverLockRelease(DRIVER_LOCK* lock);

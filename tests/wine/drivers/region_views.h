/* Region files of the server's state directory mapped into the processes
 * that asked for them, the way a driver hands its memory to a caller. Each
 * view is kept with a handle on its process until the server says the
 * opener's region is done with, or the driver unloads. */
#pragma once

#include <ntddk.h>

#define REGION_PATH_MAX 260

void RegionViewsInitialize(void);

/* Maps the region file (a Windows path "X:\..." of pathSize bytes, not
 * terminated) into the calling process, size bytes from its start, or finds
 * the view this process already has of it. */
NTSTATUS RegionViewMap(const UCHAR* path, ULONG pathSize, ULONGLONG size, ULONG_PTR* base);

/* Unmaps every view of the region in the process; nothing for none. */
void RegionViewRelease(HANDLE processId, const UCHAR* path, ULONG pathSize);

/* Forgets every view without unmapping it (the driver is unloading while
 * callers may still hold their channels: they read the server's reset
 * marks through the views, which go with their processes). */
void RegionViewForgetAll(void);

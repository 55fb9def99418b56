/* The server answers with Windows error codes; a driver completes requests
 * with NTSTATUS values that the caller's system turns back into the same
 * codes. */
#pragma once

#include <ntddk.h>

NTSTATUS StatusFromWindowsError(ULONG error);

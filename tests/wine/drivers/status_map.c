#include "status_map.h"

/* The codes the server uses, each with the status whose usual meaning it
 * has; any other code travels in a Win32-facility status, which the system
 * maps back to its low word. */
static const struct {
    ULONG error;
    NTSTATUS status;
} g_StatusOfError[] = {
    {1, STATUS_INVALID_DEVICE_REQUEST},
    {2, STATUS_OBJECT_NAME_NOT_FOUND},
    {6, STATUS_INVALID_HANDLE},
    {8, STATUS_NO_MEMORY},
    {21, STATUS_DEVICE_NOT_READY},
    {31, STATUS_UNSUCCESSFUL},
    {50, STATUS_NOT_SUPPORTED},
    {56, STATUS_TOO_MANY_COMMANDS},
    {87, STATUS_INVALID_PARAMETER},
    {122, STATUS_BUFFER_TOO_SMALL},
    {123, STATUS_OBJECT_NAME_INVALID},
    {124, STATUS_INVALID_LEVEL},
    {170, STATUS_DEVICE_BUSY},
    /* A warning: the bytes that fit still reach the caller. */
    {234, STATUS_BUFFER_OVERFLOW},
    {995, STATUS_CANCELLED},
};

NTSTATUS StatusFromWindowsError(ULONG error) {
    ULONG i;
    if (error == 0) return STATUS_SUCCESS;
    for (i = 0; i < sizeof g_StatusOfError / sizeof g_StatusOfError[0]; ++i) {
        if (g_StatusOfError[i].error == error) return g_StatusOfError[i].status;
    }
    if (error <= 0xFFFF) return (NTSTATUS)(0xC0070000u | error);
    return STATUS_UNSUCCESSFUL;
}

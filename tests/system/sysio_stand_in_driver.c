/* Stands in for the system I/O driver in the Windows builds' package when
 * they run under Wine: a kernel driver that loads and unloads, so that the
 * plug-in can install, start, stop and remove its service there. It serves
 * no physical memory: it creates no device. */
#include <ntddk.h>

static void NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

/* A kernel driver that stands for one of the machine's devices under Wine
 * and forwards every request on it to the simulated server, so the same
 * device models answer there as on the port that talks to the server
 * directly. The device's name comes from the build (FORWARD_DEVICE). */
#include <ntddk.h>

#include "forward_dispatch.h"
#include "open_context.h"

#ifndef FORWARD_DEVICE
#error FORWARD_DEVICE names the device
#endif

#define NARROW_(name) #name
#define NARROW(name) NARROW_(name)
#define WIDE_(name) L## #name
#define WIDE(name) WIDE_(name)

static const char g_DeviceName[] = NARROW(FORWARD_DEVICE);
static PDEVICE_OBJECT g_Device;

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return CompleteRequest(irp, DispatchForwardedCreate(irp, g_DeviceName, NULL));
}

static NTSTATUS NTAPI DispatchRequest(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return DispatchForwardedRequest(irp, NULL);
}

static void NTAPI Unload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    (void)driver;
    /* Wine unloads at once even with handles open: their threads go first. */
    ContextCloseAll();
    RtlInitUnicodeString(&link, L"\\DosDevices\\Global\\" WIDE(FORWARD_DEVICE));
    IoDeleteSymbolicLink(&link);
    if (g_Device != NULL) IoDeleteDevice(g_Device);
    g_Device = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING name;
    UNICODE_STRING link;
    NTSTATUS status;
    (void)registryPath;

    ContextInitializeList();
    RtlInitUnicodeString(&name, L"\\Device\\" WIDE(FORWARD_DEVICE));
    RtlInitUnicodeString(&link, L"\\DosDevices\\Global\\" WIDE(FORWARD_DEVICE));
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_Device);
    if (!NT_SUCCESS(status)) return status;
    g_Device->Flags |= DO_BUFFERED_IO;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_Device);
        g_Device = NULL;
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchForwardedClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchRequest;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRequest;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchRequest;
    driver->DriverUnload = Unload;
    g_Device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

/* The shared-memory channel driver under Wine. Its control device
 * "MrxCiAO0" opens channels on the simulated server; each channel's
 * memory (one region file of the server's state directory) is mapped into
 * the process that asked, and its addresses are written into the answer.
 * The channel's connection device and receive event come with it (see
 * channel_slots.h). Every other request is forwarded as it is. */
#include <ntddk.h>

#include "channel_slots.h"
#include "forward_dispatch.h"
#include "open_context.h"
#include "region_views.h"

#include "abi/channel_driver.h"

static PDEVICE_OBJECT g_ControlDevice;
static volatile LONG g_Unloading;

static ULONG GetU32(const UCHAR* bytes) {
    return (ULONG)bytes[0] | ((ULONG)bytes[1] << 8) | ((ULONG)bytes[2] << 16) | ((ULONG)bytes[3] << 24);
}

static void PutU64(UCHAR* bytes, ULONGLONG value) {
    ULONG i;
    for (i = 0; i < 8; ++i) bytes[i] = (UCHAR)(value >> (8 * i));
}

static void RegionReleased(OPEN_CONTEXT* context, const UCHAR* path, ULONG pathSize) {
    if (g_Unloading) return;
    RegionViewRelease(context->openerProcessId, path, pathSize);
}

typedef struct FIXUP {
    ULONG recordOffset;
    const UCHAR* path;
    ULONG pathSize;
    ULONGLONG regionSize;
    ULONGLONG regionOffset;
} FIXUP;

static BOOLEAN ReadFixup(WIRE_READER* reader, FIXUP* fixup) {
    fixup->recordOffset = WireReadU32(reader);
    fixup->path = WireReadBytes(reader, &fixup->pathSize);
    fixup->regionSize = WireReadU64(reader);
    fixup->regionOffset = WireReadU64(reader);
    /* An address outside its region would point into foreign memory. */
    return reader->ok && fixup->regionOffset < fixup->regionSize;
}

/* Maps each fixup's region into the caller and writes the address where
 * the answer is long enough to hold it. On failure the views this answer
 * made are undone. */
static NTSTATUS ApplyFixups(UCHAR* out, ULONG returned, WIRE_READER* fixups, ULONG count) {
    WIRE_READER again = *fixups;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG applied = 0;
    ULONG i;

    for (i = 0; i < count && NT_SUCCESS(status); ++i) {
        FIXUP fixup;
        ULONG_PTR base = 0;
        if (!ReadFixup(fixups, &fixup)) {
            status = STATUS_UNSUCCESSFUL;
            break;
        }
        status = RegionViewMap(fixup.path, fixup.pathSize, fixup.regionSize, &base);
        if (!NT_SUCCESS(status)) break;
        ++applied;
        if ((ULONGLONG)fixup.recordOffset + 8 > returned) continue;
        PutU64(out + fixup.recordOffset, (ULONGLONG)base + fixup.regionOffset);
    }
    if (!NT_SUCCESS(status)) {
        for (i = 0; i < applied; ++i) {
            FIXUP fixup;
            ReadFixup(&again, &fixup);
            RegionViewRelease(PsGetCurrentProcessId(), fixup.path, fixup.pathSize);
        }
    }
    return status;
}

static NTSTATUS ControlAnswered(OPEN_CONTEXT* context, PIRP irp, UCHAR* out, ULONG returned, WIRE_READER* fixups,
                                ULONG count) {
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    NTSTATUS status;
    (void)context;
    if (count == 0) return STATUS_SUCCESS;
    status = ApplyFixups(out, returned, fixups, count);
    if (!NT_SUCCESS(status)) return status;
    /* An opened channel: its connection device and event must be there
     * before the caller, told of them, goes to open them. */
    if (code == CHIF_SHM_IOCTL_OPEN_CHANNEL && returned >= CHIF_SHM_RECORD_DRIVER_PART &&
        GetU32(out + CHIF_SHM_RECORD_STATUS) == 0) {
        status = ChannelSlotOpened(GetU32(out + CHIF_SHM_RECORD_EVENT_NUMBER));
    }
    return status;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    CHANNEL_DEVICE_EXTENSION* extension = device->DeviceExtension;
    OPEN_CONTEXT* context = NULL;
    NTSTATUS status = DispatchForwardedCreate(irp, extension->serverName, &context);
    if (context != NULL) context->regionReleased = RegionReleased;
    return CompleteRequest(irp, status);
}

static NTSTATUS NTAPI DispatchRequest(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return DispatchForwardedRequest(irp, ControlAnswered);
}

static void NTAPI Unload(PDRIVER_OBJECT driver) {
    (void)driver;
    InterlockedExchange(&g_Unloading, 1);
    /* Wine unloads at once even with handles open: their threads go first. */
    ContextCloseAll();
    ChannelSlotsStop();
    RegionViewForgetAll();
    ChannelDeviceDelete(g_ControlDevice);
    g_ControlDevice = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    NTSTATUS status;
    (void)registryPath;

    ContextInitializeList();
    RegionViewsInitialize();
    ChannelSlotsInitialize(driver);
    status = ChannelDeviceCreate(driver, CHIF_SHM_CONTROL_DEVICE, &g_ControlDevice);
    if (!NT_SUCCESS(status)) return status;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchForwardedClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchRequest;
    driver->MajorFunction[IRP_MJ_READ] = DispatchRequest;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchRequest;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

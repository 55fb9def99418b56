/*
 * Forwards control and write requests to the simulation server over the open's connection and
 * completes each IRP from the reply. Each request goes out through ContextTransact under the
 * open's lock. The reply is then read field by field, and a short or overlong reply ends as
 * STATUS_UNSUCCESSFUL. Controls copy the returned data into the caller's output and may hand the
 * reply's fixups to a hook. Writes queue the packets their reply carries and serve waiting reads
 * before the lock is released.
 */
#include "forward_requests.h"

#include "driver_memory.h"
#include "irp_buffers.h"
#include "pending_reads.h"
#include "status_map.h"

/* Error statuses report zero bytes; success and warning statuses such as STATUS_BUFFER_OVERFLOW
   keep the count given. */
static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_ERROR(status) ? 0 : information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

/* Skips the reply's fixups; false when one is garbled. A driver without a
 * hook cannot hand shared memory to the caller, so the caller is told so. */
static BOOLEAN SkipFixups(WIRE_READER* reader, ULONG count) {
    ULONG i;
    ULONG size;
    /* Each fixup is a u32, a byte run and two u64 values; the loop ends early once the reader has
       gone bad. */
    for (i = 0; i < count && reader->ok; ++i) {
        WireReadU32(reader);
        WireReadBytes(reader, &size);
        WireReadU64(reader);
        WireReadU64(reader);
    }
    return reader->ok;
}

/* With no hook, any reply that carries fixups ends as STATUS_NOT_SUPPORTED. */
NTSTATUS ForwardControl(OPEN_CONTEXT* context, PIRP irp) { return ForwardControlAnswered(context, irp, NULL); }

NTSTATUS ForwardControlAnswered(OPEN_CONTEXT* context, PIRP irp, CONTROL_ANSWERED answered) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const UCHAR* in = IrpControlInput(irp);
    UCHAR* out = IrpControlOutput(irp);
    BOOLEAN direct = SIM_WIRE_IS_DIRECT_CONTROL(code);
    WIRE_WRITER request;
    WIRE_READER reader;
    UCHAR* reply = NULL;
    ULONG replySize = 0;
    ULONG error;
    ULONG dataSize;
    const UCHAR* data;
    ULONG fixups;
    WIRE_READER fixupReader;
    NTSTATUS status;

    /* A nonzero length with no buffer behind it is refused before anything is sent. */
    if ((in == NULL && inSize != 0) || (out == NULL && outSize != 0)) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    /* Each buffer is held to half a frame, so the request stays within the frame limit even when
       it carries both buffers for a direct code. */
    if (inSize > SIM_WIRE_MAX_FRAME / 2 || outSize > SIM_WIRE_MAX_FRAME / 2)
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (!WireBegin(&request, SIM_OP_CONTROL, 8 + 4 + 4 + inSize + 4 + 4 + (direct ? outSize : 0))) {
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    /* Request layout: server handle, control code, input bytes, output length, then the output
       bytes for direct codes. */
    WireU64(&request, context->handle);
    WireU32(&request, code);
    WireBytes(&request, in, inSize);
    WireU32(&request, outSize);
    /* Direct I/O: the output buffer's bytes are the driver's to read too. */
    if (direct && outSize != 0) WireBytes(&request, out, outSize);
    ContextLock(context);
    status = ContextTransact(context, &request, &reply, &replySize);
    ContextUnlock(context);
    WireFree(&request);
    if (!NT_SUCCESS(status)) return Complete(irp, STATUS_UNSUCCESSFUL, 0);

    WireReaderInit(&reader, reply, replySize);
    error = WireReadU32(&reader);
    data = WireReadBytes(&reader, &dataSize);
    fixups = WireReadU32(&reader);
    /* The copy is taken before SkipFixups moves the reader, so the hook starts at the first fixup. */
    fixupReader = reader;
    /* Data longer than the caller's output buffer is refused, so the copy below cannot overrun it. */
    if (!SkipFixups(&reader, fixups) || dataSize > outSize) {
        status = STATUS_UNSUCCESSFUL;
    } else {
        /* What the server's driver wrote into the input buffer has no way
         * back to the caller from here; it is read and left. */
        ULONG inAfterSize;
        if (!WireAtEnd(&reader)) WireReadBytes(&reader, &inAfterSize);
        status = WireAtEnd(&reader) ? StatusFromWindowsError(error) : STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status) && fixups != 0 && answered == NULL) status = STATUS_NOT_SUPPORTED;
    }
    /* Warning statuses copy too, so a server overflow still hands back the partial data with its
       count. */
    if (!NT_ERROR(status) && dataSize != 0) RtlCopyMemory(out, data, dataSize);
    if (NT_SUCCESS(status) && answered != NULL) {
        status = answered(context, irp, out, dataSize, &fixupReader, fixups);
    }
    /* The reply is freed only after the hook has run, because fixupReader points into it. */
    DriverFree(reply);
    return Complete(irp, status, dataSize);
}

NTSTATUS ForwardWrite(OPEN_CONTEXT* context, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG size = stack->Parameters.Write.Length;
    const UCHAR* data = IrpTransferBuffer(irp);
    WIRE_WRITER request;
    WIRE_READER reader;
    UCHAR* reply = NULL;
    ULONG replySize = 0;
    ULONG error;
    BOOLEAN pending;
    ULONG count;
    ULONG packets;
    ULONG i;
    NTSTATUS status;

    if (data == NULL && size != 0) return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    if (!WireBegin(&request, SIM_OP_WRITE, 8 + 4 + size)) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    WireU64(&request, context->handle);
    WireBytes(&request, data, size);
    ContextLock(context);
    status = ContextTransact(context, &request, &reply, &replySize);
    WireFree(&request);
    if (!NT_SUCCESS(status)) {
        ContextUnlock(context);
        return Complete(irp, STATUS_UNSUCCESSFUL, 0);
    }
    /* Reply layout: u32 error, u8 pending flag, u32 bytes written, u32 packet count, then each
       packet as a byte run. */
    WireReaderInit(&reader, reply, replySize);
    error = WireReadU32(&reader);
    pending = WireReadU8(&reader) != 0;
    count = WireReadU32(&reader);
    packets = WireReadU32(&reader);
    /* The packets are kept under the same lock as the request, so a read
     * answered later on this connection cannot overtake them. */
    for (i = 0; i < packets && reader.ok; ++i) {
        ULONG packetSize;
        const UCHAR* packet = WireReadBytes(&reader, &packetSize);
        /* A packet that cannot be stored fails the write, but the loop keeps reading, so the
           remaining packets are still tried. */
        if (reader.ok && !ContextQueuePacket(context, packet, packetSize)) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    ReadsServeQueued(context);
    ContextUnlock(context);
    /* A server that claims more bytes written than were sent counts as a garbled reply. */
    if (!WireAtEnd(&reader) || count > size) {
        status = STATUS_UNSUCCESSFUL;
    } else if (NT_SUCCESS(status)) {
        /* A write the server holds back is busy: the caller sends again. */
        status = pending ? STATUS_DEVICE_BUSY : StatusFromWindowsError(error);
    }
    DriverFree(reply);
    /* A pending write reports no bytes; Complete also zeroes the count for any error. */
    return Complete(irp, status, pending ? 0 : count);
}

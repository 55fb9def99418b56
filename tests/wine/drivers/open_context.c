/*
 * Manages the driver's opens. Each open gets its own pipe connection, lock and reference count,
 * and sits in a global list so that unload can close whatever remains. ContextOpen connects and
 * asks the server to open the device, and only a fully opened context joins the list. Server
 * requests go through ContextTransact with the context's lock held, and a broken pipe marks the
 * context closed for good. Closing unlinks the context, stops its poll thread, cancels its waiting
 * reads, closes the server handle and connection, and drops the open's reference.
 */
#include "open_context.h"

#include "driver_memory.h"
#include "pending_reads.h"
#include "status_map.h"

/* Guards only g_Opens and is held just to link or unlink, never across a server request. */
static DRIVER_LOCK g_OpensLock;
static LIST_ENTRY g_Opens;

void ContextInitializeList(void) {
    DriverLockInitialize(&g_OpensLock);
    InitializeListHead(&g_Opens);
}

void ContextLock(OPEN_CONTEXT* context) { DriverLockAcquire(&context->lock); }
void ContextUnlock(OPEN_CONTEXT* context) { DriverLockRelease(&context->lock); }

static void LockOpens(void) { DriverLockAcquire(&g_OpensLock); }
static void UnlockOpens(void) { DriverLockRelease(&g_OpensLock); }

void ContextAddReference(OPEN_CONTEXT* context) { InterlockedIncrement(&context->references); }

void ContextRelease(OPEN_CONTEXT* context) {
    /* The last reference frees the queued packets and the context; the connection is left alone
       here because CloseOnServer handles it. */
    if (InterlockedDecrement(&context->references) != 0) return;
    while (!IsListEmpty(&context->packets)) DriverFree(RemoveHeadList(&context->packets));
    DriverFree(context);
}

NTSTATUS ContextTransact(OPEN_CONTEXT* context, WIRE_WRITER* request, UCHAR** reply, ULONG* replySize) {
    NTSTATUS status;
    *reply = NULL;
    *replySize = 0;
    /* Once closed, no request touches the pipe, so later reads and writes fail at once. */
    if (context->closed) return STATUS_PIPE_BROKEN;
    status = PipeTransact(&context->link, request, reply, replySize);
    /* An out-of-memory result from PipeTransact leaves closed unset, but the link is already
       dropped, so the next call gets STATUS_PIPE_BROKEN and sets it. */
    if (status == STATUS_PIPE_BROKEN) context->closed = TRUE;
    return status;
}

BOOLEAN ContextQueuePacket(OPEN_CONTEXT* context, const UCHAR* data, ULONG size) {
    /* The size is the header up to data plus the payload; a zero-byte packet allocates just the
       header. */
    PACKET* packet = DriverAllocate(FIELD_OFFSET(PACKET, data) + (SIZE_T)size);
    if (packet == NULL) return FALSE;
    packet->size = size;
    if (size != 0) RtlCopyMemory(packet->data, data, size);
    /* Tail insertion keeps the list oldest first, which is the order reads take packets in. */
    InsertTailList(&context->packets, &packet->link);
    return TRUE;
}

static NTSTATUS OpenOnServer(OPEN_CONTEXT* context, const char* deviceName, BOOLEAN overlapped) {
    /* The prefix is 11 characters, so a 95-byte name fits and names of 85 characters or more are
       refused below; no terminator is needed because lengths travel explicitly. */
    char name[96] = "\\\\.\\Global\\";
    ULONG length = (ULONG)strlen(name);
    ULONG nameLength = (ULONG)strlen(deviceName);
    WIRE_WRITER request;
    WIRE_READER reader;
    UCHAR* reply;
    ULONG replySize;
    ULONG error;
    NTSTATUS status;

    if (length + nameLength >= sizeof name) return STATUS_OBJECT_NAME_INVALID;
    RtlCopyMemory(name + length, deviceName, nameLength);
    length += nameLength;
    /* Request layout: the full name as a byte run without terminator, then the overlapped flag
       byte. */
    if (!WireBegin(&request, SIM_OP_OPEN_DEVICE, 4 + length + 1)) return STATUS_INSUFFICIENT_RESOURCES;
    WireBytes(&request, name, length);
    WireU8(&request, overlapped ? 1 : 0);
    status = ContextTransact(context, &request, &reply, &replySize);
    WireFree(&request);
    /* A transport failure becomes STATUS_UNSUCCESSFUL; the server's own error is mapped below. */
    if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
    WireReaderInit(&reader, reply, replySize);
    error = WireReadU32(&reader);
    /* The handle is stored even on error; it is used only after a successful open. */
    context->handle = WireReadU64(&reader);
    status = WireAtEnd(&reader) ? StatusFromWindowsError(error) : STATUS_UNSUCCESSFUL;
    DriverFree(reply);
    return status;
}

NTSTATUS ContextOpen(const char* deviceName, BOOLEAN overlapped, OPEN_CONTEXT** result) {
    OPEN_CONTEXT* context;
    NTSTATUS status;

    *result = NULL;
    context = DriverAllocate(sizeof *context);
    if (context == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(context, sizeof *context);
    DriverLockInitialize(&context->lock);
    KeInitializeEvent(&context->wake, SynchronizationEvent, FALSE);
    InitializeListHead(&context->packets);
    InitializeListHead(&context->pendingReads);
    /* This reference is the open's own; each pending read adds one. */
    context->references = 1;
    context->openerProcessId = PsGetCurrentProcessId();

    /* No server to ask: the machine has no such device, as on the port that
     * talks to the server directly. */
    if (!NT_SUCCESS(PipeConnect(&context->link))) {
        DriverFree(context);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    status = OpenOnServer(context, deviceName, overlapped);
    if (!NT_SUCCESS(status)) {
        /* The context never joined the list, so disconnecting and freeing it is enough. */
        PipeDisconnect(&context->link);
        DriverFree(context);
        return status;
    }
    /* The context joins the list only once fully opened, so ContextCloseAll never sees a
       half-built one. */
    LockOpens();
    InsertTailList(&g_Opens, &context->openLink);
    UnlockOpens();
    *result = context;
    return STATUS_SUCCESS;
}

/* The close answer: {u32 error, u32 n, n x text region}. */
static void ReleaseRegions(OPEN_CONTEXT* context, const UCHAR* reply, ULONG replySize) {
    WIRE_READER reader;
    ULONG count;
    ULONG i;
    WireReaderInit(&reader, reply, replySize);
    /* The close's error is skipped; regions are reported whatever it says. */
    WireReadU32(&reader);
    count = WireReadU32(&reader);
    for (i = 0; i < count && reader.ok; ++i) {
        ULONG size;
        const UCHAR* path = WireReadBytes(&reader, &size);
        /* The callback gets only paths that were fully read; a garbled entry ends the loop. */
        if (reader.ok) context->regionReleased(context, path, size);
    }
}

static void CloseOnServer(OPEN_CONTEXT* context) {
    WIRE_WRITER request;
    UCHAR* reply;
    ULONG replySize;

    /* A connection that is already lost has no handle to close and no regions to report. */
    if (context->closed) return;
    /* The handle goes with the connection even if this request fails. */
    if (WireBegin(&request, SIM_OP_CLOSE_HANDLE, 8)) {
        WireU64(&request, context->handle);
        if (NT_SUCCESS(ContextTransact(context, &request, &reply, &replySize))) {
            if (context->regionReleased != NULL) ReleaseRegions(context, reply, replySize);
            DriverFree(reply);
        }
        WireFree(&request);
    }
    /* The connection is dropped even when the close request could not be built or failed. */
    PipeDisconnect(&context->link);
    context->closed = TRUE;
}

void ContextClose(OPEN_CONTEXT* context) {
    LockOpens();
    RemoveEntryList(&context->openLink);
    UnlockOpens();
    /* The lock is not held here, because ReadsStop waits for the poll thread, which takes the lock
       itself; stopping first also keeps it from asking the server after the close. */
    ReadsStop(context);
    ContextLock(context);
    ReadsCancelAll(context, STATUS_CANCELLED);
    CloseOnServer(context);
    ContextUnlock(context);
    /* Memory may outlive this call while a cancel routine still holds a read's reference. */
    ContextRelease(context);
}

void ContextCloseAll(void) {
    for (;;) {
        OPEN_CONTEXT* context = NULL;
        LockOpens();
        /* Each pass takes the current head and closes it outside the list lock; ContextClose
           unlinks it, so the loop moves on. */
        if (!IsListEmpty(&g_Opens)) context = CONTAINING_RECORD(g_Opens.Flink, OPEN_CONTEXT, openLink);
        UnlockOpens();
        if (context == NULL) break;
        ContextClose(context);
    }
}

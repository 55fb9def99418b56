#include "pending_reads.h"

#include "driver_memory.h"
#include "irp_buffers.h"
#include "status_map.h"

#define POLL_INTERVAL_MS 1
/* An idle thread looks again now and then even without a wake-up: a set
 * event is not always seen by a sleeping waiter under Wine. */
#define IDLE_INTERVAL_MS 50

/* Exported by the kernel; ntddk.h does not declare it. */
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);

static ULONG ReadCapacity(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length; }

/* Completes a read with data, cut to its buffer (overflow then); returns
 * the status it completed with. */
static NTSTATUS CompleteWithData(PIRP irp, const UCHAR* data, ULONG size, NTSTATUS status) {
    ULONG capacity = ReadCapacity(irp);
    ULONG count = size < capacity ? size : capacity;
    UCHAR* buffer = IrpTransferBuffer(irp);
    if (count != 0 && buffer == NULL) {
        count = 0;
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (count != 0) RtlCopyMemory(buffer, data, count);
    if (size > capacity && NT_SUCCESS(status)) status = STATUS_BUFFER_OVERFLOW;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_ERROR(status) ? 0 : count;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS CompleteFromQueue(OPEN_CONTEXT* context, PIRP irp) {
    PACKET* packet = CONTAINING_RECORD(RemoveHeadList(&context->packets), PACKET, link);
    NTSTATUS status = CompleteWithData(irp, packet->data, packet->size, STATUS_SUCCESS);
    DriverFree(packet);
    return status;
}

/* The oldest waiting read whose cancel routine this caller took back (it
 * is then out of the list and the caller's to complete), or NULL. A read
 * being cancelled stays for its cancel routine to take out. */
static PIRP TakeWaitingRead(OPEN_CONTEXT* context) {
    PLIST_ENTRY entry;
    for (entry = context->pendingReads.Flink; entry != &context->pendingReads; entry = entry->Flink) {
        PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, NULL) != NULL) {
            RemoveEntryList(entry);
            return irp;
        }
    }
    return NULL;
}

static PIRP FirstWaitingRead(OPEN_CONTEXT* context) {
    if (IsListEmpty(&context->pendingReads)) return NULL;
    return CONTAINING_RECORD(context->pendingReads.Flink, IRP, Tail.Overlay.ListEntry);
}

static void SendCancel(OPEN_CONTEXT* context) {
    WIRE_WRITER request;
    UCHAR* reply;
    ULONG replySize;
    if (!WireBegin(&request, SIM_OP_CANCEL, 8)) return;
    WireU64(&request, context->handle);
    if (NT_SUCCESS(ContextTransact(context, &request, &reply, &replySize))) DriverFree(reply);
    WireFree(&request);
}

static void NTAPI CancelRead(PDEVICE_OBJECT device, PIRP irp) {
    OPEN_CONTEXT* context = IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext;
    (void)device;
    IoReleaseCancelSpinLock(irp->CancelIrql);
    ContextLock(context);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    if (!context->closed) SendCancel(context);
    ContextUnlock(context);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    ContextRelease(context);
}

void ReadsServeQueued(OPEN_CONTEXT* context) {
    while (!IsListEmpty(&context->packets)) {
        PIRP irp = TakeWaitingRead(context);
        if (irp == NULL) break;
        CompleteFromQueue(context, irp);
        ContextRelease(context);
    }
}

void ReadsCancelAll(OPEN_CONTEXT* context, NTSTATUS status) {
    PIRP irp;
    while ((irp = TakeWaitingRead(context)) != NULL) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        /* The open still holds its own reference. */
        ContextRelease(context);
    }
}

typedef struct READ_ANSWER {
    NTSTATUS status; /* of the transaction */
    ULONG error;
    BOOLEAN pending;
    UCHAR* reply; /* owns data */
    const UCHAR* data;
    ULONG size;
} READ_ANSWER;

/* One Read request for up to capacity bytes; lock held. */
static void AskServer(OPEN_CONTEXT* context, ULONG capacity, READ_ANSWER* answer) {
    WIRE_WRITER request;
    WIRE_READER reader;
    ULONG replySize;

    RtlZeroMemory(answer, sizeof *answer);
    if (!WireBegin(&request, SIM_OP_READ, 12)) {
        answer->status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    WireU64(&request, context->handle);
    WireU32(&request, capacity);
    answer->status = ContextTransact(context, &request, &answer->reply, &replySize);
    WireFree(&request);
    if (!NT_SUCCESS(answer->status)) return;
    WireReaderInit(&reader, answer->reply, replySize);
    answer->error = WireReadU32(&reader);
    answer->pending = WireReadU8(&reader) != 0;
    answer->data = WireReadBytes(&reader, &answer->size);
    if (!WireAtEnd(&reader) || answer->size > capacity) answer->status = STATUS_UNSUCCESSFUL;
}

/* The status a finished read completes with: the server's error, or a
 * general failure for a lost or garbled answer. */
static NTSTATUS AnswerStatus(const READ_ANSWER* answer) {
    if (!NT_SUCCESS(answer->status)) return STATUS_UNSUCCESSFUL;
    return StatusFromWindowsError(answer->error);
}

static void NTAPI PollThread(PVOID parameter) {
    OPEN_CONTEXT* context = parameter;
    LARGE_INTEGER interval;
    LARGE_INTEGER idle;
    interval.QuadPart = -(LONGLONG)POLL_INTERVAL_MS * 10000;
    idle.QuadPart = -(LONGLONG)IDLE_INTERVAL_MS * 10000;

    for (;;) {
        PIRP first;
        READ_ANSWER answer;
        BOOLEAN waitForWork;

        ContextLock(context);
        if (context->stopping) {
            ContextUnlock(context);
            break;
        }
        first = FirstWaitingRead(context);
        waitForWork = first == NULL;
        if (first != NULL) {
            AskServer(context, ReadCapacity(first), &answer);
            if (!NT_SUCCESS(answer.status) || !answer.pending) {
                PIRP irp = TakeWaitingRead(context);
                if (irp != NULL) {
                    CompleteWithData(irp, answer.data, answer.size, AnswerStatus(&answer));
                    ContextRelease(context);
                } else if (answer.size != 0) {
                    /* Its read was cancelled meanwhile: the next read gets it. */
                    ContextQueuePacket(context, answer.data, answer.size);
                }
                /* A lost connection fails every read still waiting. */
                if (context->closed) ReadsCancelAll(context, STATUS_UNSUCCESSFUL);
            }
            DriverFree(answer.reply);
        }
        ContextUnlock(context);
        KeWaitForSingleObject(&context->wake, Executive, KernelMode, FALSE, waitForWork ? &idle : &interval);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

static NTSTATUS StartPollThread(OPEN_CONTEXT* context) {
    OBJECT_ATTRIBUTES attributes;
    if (context->pollThread != NULL) return STATUS_SUCCESS;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    return PsCreateSystemThread(&context->pollThread, THREAD_ALL_ACCESS, &attributes, NULL, NULL, PollThread, context);
}

void ReadsStop(OPEN_CONTEXT* context) {
    ContextLock(context);
    context->stopping = TRUE;
    ContextUnlock(context);
    KeSetEvent(&context->wake, IO_NO_INCREMENT, FALSE);
    if (context->pollThread != NULL) {
        ZwWaitForSingleObject(context->pollThread, FALSE, NULL);
        ZwClose(context->pollThread);
        context->pollThread = NULL;
    }
}

/* Leaves the read waiting for the poll thread; lock held. */
static NTSTATUS Wait(OPEN_CONTEXT* context, PIRP irp) {
    NTSTATUS status = StartPollThread(context);
    if (!NT_SUCCESS(status)) {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    IoMarkIrpPending(irp);
    ContextAddReference(context);
    InsertTailList(&context->pendingReads, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, CancelRead);
    /* Cancelled before the routine was set: nobody else will complete it. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        ContextRelease(context);
        return STATUS_PENDING;
    }
    KeSetEvent(&context->wake, IO_NO_INCREMENT, FALSE);
    return STATUS_PENDING;
}

NTSTATUS ReadsDispatch(OPEN_CONTEXT* context, PIRP irp) {
    READ_ANSWER answer;
    NTSTATUS status;

    ContextLock(context);
    if (context->closed) {
        ContextUnlock(context);
        irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_UNSUCCESSFUL;
    }
    /* Reads are answered in order: behind one that waits, a read waits. */
    if (!IsListEmpty(&context->pendingReads)) {
        status = Wait(context, irp);
        ContextUnlock(context);
        return status;
    }
    if (!IsListEmpty(&context->packets)) {
        status = CompleteFromQueue(context, irp);
        ContextUnlock(context);
        return status;
    }
    AskServer(context, ReadCapacity(irp), &answer);
    if (NT_SUCCESS(answer.status) && answer.pending) {
        status = Wait(context, irp);
    } else {
        status = CompleteWithData(irp, answer.data, answer.size, AnswerStatus(&answer));
    }
    DriverFree(answer.reply);
    ContextUnlock(context);
    return status;
}

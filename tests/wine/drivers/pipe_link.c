/*
 * Carries framed requests to the simulation server over a named pipe opened from kernel mode, one
 * synchronous request and reply at a time. PipeConnect retries while every pipe instance is busy.
 * PipeTransact finishes and writes a request, then reads a four-byte little-endian length and that
 * many reply bytes. Any transport failure closes the handle, so later transactions fail at once
 * with STATUS_PIPE_BROKEN.
 */
#include "pipe_link.h"

#include "driver_memory.h"

/* 200 attempts at 10 ms each give about two seconds of retrying. */
#define PIPE_BUSY_ATTEMPTS 200
#define PIPE_BUSY_WAIT_MS 10

static void SleepMs(ULONG ms) {
    LARGE_INTEGER interval;
    /* A negative value is a relative delay in 100 ns units: 10 ms becomes -100000. */
    interval.QuadPart = -(LONGLONG)ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS PipeConnect(PIPE_LINK* link) {
    UNICODE_STRING name;
    OBJECT_ATTRIBUTES attributes;
    IO_STATUS_BLOCK io;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG attempt;

    link->pipe = NULL;
    RtlInitUnicodeString(&name, L"\\??\\pipe\\kestrel-sim");
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    /* Every instance may be taken for a moment while the server makes the
     * next one. */
    for (attempt = 0; attempt < PIPE_BUSY_ATTEMPTS; ++attempt) {
        status = ZwCreateFile(&link->pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0, 0,
                              FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
        /* Any other status, whether success or a hard failure, ends the retries. */
        if (status != STATUS_PIPE_NOT_AVAILABLE && status != STATUS_INSTANCE_NOT_AVAILABLE &&
            status != STATUS_PIPE_BUSY) {
            break;
        }
        SleepMs(PIPE_BUSY_WAIT_MS);
    }
    /* The handle is cleared on failure so PipeDisconnect and PipeTransact treat the link as
       unconnected. */
    if (!NT_SUCCESS(status)) link->pipe = NULL;
    return status;
}

void PipeDisconnect(PIPE_LINK* link) {
    if (link->pipe != NULL) ZwClose(link->pipe);
    link->pipe = NULL;
}

static NTSTATUS WriteAll(HANDLE pipe, const UCHAR* data, ULONG size) {
    while (size > 0) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = ZwWriteFile(pipe, NULL, NULL, NULL, &io, (PVOID)data, size, NULL, NULL);
        if (!NT_SUCCESS(status)) return status;
        /* No progress counts as a broken pipe, so the loop cannot spin forever. */
        if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
        data += io.Information;
        size -= (ULONG)io.Information;
    }
    return STATUS_SUCCESS;
}

static NTSTATUS ReadAll(HANDLE pipe, UCHAR* data, ULONG size) {
    while (size > 0) {
        IO_STATUS_BLOCK io;
        NTSTATUS status = ZwReadFile(pipe, NULL, NULL, NULL, &io, data, size, NULL, NULL);
        /* A message-mode pipe reports the rest of a message as overflow. */
        if (!NT_SUCCESS(status) && status != STATUS_BUFFER_OVERFLOW) return status;
        if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
        data += io.Information;
        size -= (ULONG)io.Information;
    }
    return STATUS_SUCCESS;
}

NTSTATUS PipeTransact(PIPE_LINK* link, WIRE_WRITER* request, UCHAR** reply, ULONG* replySize) {
    UCHAR header[4];
    ULONG length;
    UCHAR* body;
    NTSTATUS status;

    *reply = NULL;
    *replySize = 0;
    if (link->pipe == NULL) return STATUS_PIPE_BROKEN;
    if (!WireFinish(request)) return STATUS_INSUFFICIENT_RESOURCES;
    status = WriteAll(link->pipe, request->data, request->size);
    if (NT_SUCCESS(status)) status = ReadAll(link->pipe, header, sizeof header);
    if (!NT_SUCCESS(status)) goto broken;
    /* Little-endian: the bytes 10 00 00 00 give a length of 16. */
    length = (ULONG)header[0] | ((ULONG)header[1] << 8) | ((ULONG)header[2] << 16) | ((ULONG)header[3] << 24);
    /* An oversized length leaves the body unread and the stream out of step, so the link is
       dropped. */
    if (length > SIM_WIRE_MAX_FRAME) goto broken;
    body = DriverAllocate(length);
    if (body == NULL) {
        /* The unread reply would answer the next request: drop the link. */
        PipeDisconnect(link);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = ReadAll(link->pipe, body, length);
    if (!NT_SUCCESS(status)) {
        DriverFree(body);
        goto broken;
    }
    *reply = body;
    *replySize = length;
    return STATUS_SUCCESS;

broken:
    PipeDisconnect(link);
    return STATUS_PIPE_BROKEN;
}

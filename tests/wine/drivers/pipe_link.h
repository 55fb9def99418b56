/* One connection to the simulated server's named pipe, used synchronously:
 * a request frame out, its reply frame back. Callers serialise requests. */
#pragma once

#include <ntddk.h>

#include "wire_frame.h"

typedef struct PIPE_LINK {
    HANDLE pipe; /* NULL when not connected */
} PIPE_LINK;

/* STATUS_SUCCESS, or why the server could not be reached. */
NTSTATUS PipeConnect(PIPE_LINK* link);
void PipeDisconnect(PIPE_LINK* link);

/* Sends the finished request and reads the reply body into a pool block
 * (*reply, *replySize; free it with DriverFree). A broken connection is
 * closed and reported as STATUS_PIPE_BROKEN. */
NTSTATUS PipeTransact(PIPE_LINK* link, WIRE_WRITER* request, UCHAR** reply, ULONG* replySize);

/* Control requests and writes, forwarded to the server on the open's
 * connection; both complete the IRP. */
#pragma once

#include <ntddk.h>

#include "open_context.h"

NTSTATUS ForwardControl(OPEN_CONTEXT* context, PIRP irp);

/* Sees a control the server answered with success, its data already in the
 * caller's output, before the IRP completes; the reader stands at the
 * answer's count fixups. The status it returns completes the IRP. */
typedef NTSTATUS (*CONTROL_ANSWERED)(OPEN_CONTEXT* context, PIRP irp, UCHAR* out, ULONG returned, WIRE_READER* fixups,
                                     ULONG count);

/* ForwardControl for a driver that hands out shared memory: answered
 * controls go through the hook instead of being refused for their fixups. */
NTSTATUS ForwardControlAnswered(OPEN_CONTEXT* context, PIRP irp, CONTROL_ANSWERED answered);
NTSTATUS ForwardWrite(OPEN_CONTEXT* context, PIRP irp);

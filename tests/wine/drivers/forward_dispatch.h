/* The dispatch routines every forwarding driver shares: an open gets its
 * own connection to the server, a close ends it, and controls, writes and
 * reads go to the server on the open's connection. */
#pragma once

#include <ntddk.h>

#include "forward_requests.h"
#include "open_context.h"

/* Completes the IRP with that status and no data. */
NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status);

/* Opens the server's device of that name for the file object being created;
 * *opened (may be null) is the new open's context. */
NTSTATUS DispatchForwardedCreate(PIRP irp, const char* deviceName, OPEN_CONTEXT** opened);
NTSTATUS NTAPI DispatchForwardedClose(PDEVICE_OBJECT device, PIRP irp);
/* Controls go through ForwardControlAnswered with that hook (null: refuse
 * answers that hand out shared memory). */
NTSTATUS DispatchForwardedRequest(PIRP irp, CONTROL_ANSWERED answered);

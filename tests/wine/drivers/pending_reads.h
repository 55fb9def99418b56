/* Reads on an open: served from the packets a write's answer handed over,
 * else asked of the server; a read the server has no data for yet waits
 * (pending, cancellable) while the open's poll thread asks again about
 * every millisecond. */
#pragma once

#include <ntddk.h>

#include "open_context.h"

/* IRP_MJ_READ. Completes the IRP or leaves it pending. */
NTSTATUS ReadsDispatch(OPEN_CONTEXT* context, PIRP irp);

/* Hands queued packets to waiting reads; lock held. */
void ReadsServeQueued(OPEN_CONTEXT* context);

/* Ends the poll thread and waits for it; lock not held. */
void ReadsStop(OPEN_CONTEXT* context);

/* Completes every waiting read with status; lock held. */
void ReadsCancelAll(OPEN_CONTEXT* context, NTSTATUS status);

/* What one open of the device holds: its own connection to the simulated
 * server, the server's handle, the packets a write's answer handed over and
 * the reads waiting for data. One lock guards all of it, so one request at
 * a time travels on the connection. */
#pragma once

#include <ntddk.h>

#include "driver_lock.h"
#include "pipe_link.h"

struct OPEN_CONTEXT;

/* Told of each region the server's close answer says the opener had mapped
 * through this open (a Windows path, not terminated). */
typedef void (*REGION_RELEASED)(struct OPEN_CONTEXT* context, const UCHAR* path, ULONG pathSize);

typedef struct OPEN_CONTEXT {
    LIST_ENTRY openLink; /* in the driver's list of opens */
    DRIVER_LOCK lock;
    PIPE_LINK link;
    ULONGLONG handle;        /* the server's */
    BOOLEAN closed;          /* handle and connection are gone */
    BOOLEAN stopping;        /* the poll thread is to end */
    LIST_ENTRY packets;      /* PACKET, oldest first */
    LIST_ENTRY pendingReads; /* IRPs, through Tail.Overlay.ListEntry */
    HANDLE pollThread;
    KEVENT wake;     /* a read is waiting, or the thread is to stop */
    LONG references; /* the open's, and one per pending read */
    HANDLE openerProcessId;
    REGION_RELEASED regionReleased; /* NULL: the regions are not ours to undo */
} OPEN_CONTEXT;

typedef struct PACKET {
    LIST_ENTRY link;
    ULONG size;
    UCHAR data[1];
} PACKET;

void ContextLock(OPEN_CONTEXT* context);
void ContextUnlock(OPEN_CONTEXT* context);

/* Connects and opens the device on the server. On success *context holds
 * the open's reference; on failure the status is what the caller's open
 * reports. */
NTSTATUS ContextOpen(const char* deviceName, BOOLEAN overlapped, OPEN_CONTEXT** context);

/* Ends the open: stops its poll thread, cancels its waiting reads, closes
 * the server's handle and the connection, and drops the open's reference. */
void ContextClose(OPEN_CONTEXT* context);

void ContextAddReference(OPEN_CONTEXT* context);
/* Frees the context with its last reference. */
void ContextRelease(OPEN_CONTEXT* context);

/* One request on the open's connection, lock held. A lost connection marks
 * the context closed. */
NTSTATUS ContextTransact(OPEN_CONTEXT* context, WIRE_WRITER* request, UCHAR** reply, ULONG* replySize);

/* Keeps a packet for the next reads; false when the pool is out. */
BOOLEAN ContextQueuePacket(OPEN_CONTEXT* context, const UCHAR* data, ULONG size);

/* Closes every open still there (the driver is unloading). */
void ContextCloseAll(void);
void ContextInitializeList(void);

/* Frames of the simulated server's wire (abi/sim_wire.h), built and taken
 * apart in a driver. */
#pragma once

#include <ntddk.h>

#include "abi/sim_wire.h"

/* A request under construction. The whole frame (length word first) is in
 * one pool block sized up front; writing past it marks the frame failed. */
typedef struct WIRE_WRITER {
    UCHAR* data;
    ULONG size;
    ULONG capacity;
    BOOLEAN failed;
} WIRE_WRITER;

/* Room for a body of bodyCapacity bytes; false when the pool is out. */
BOOLEAN WireBegin(WIRE_WRITER* writer, USHORT op, ULONG bodyCapacity);
void WireU8(WIRE_WRITER* writer, UCHAR value);
void WireU32(WIRE_WRITER* writer, ULONG value);
void WireU64(WIRE_WRITER* writer, ULONGLONG value);
void WireBytes(WIRE_WRITER* writer, const void* data, ULONG size);
/* Fills in the length word; false when any write did not fit. */
BOOLEAN WireFinish(WIRE_WRITER* writer);
void WireFree(WIRE_WRITER* writer);

/* A reply body. A read past the end marks the reader failed and yields
 * zeros, so a short reply is refused as a whole. */
typedef struct WIRE_READER {
    const UCHAR* data;
    ULONG size;
    ULONG offset;
    BOOLEAN ok;
} WIRE_READER;

void WireReaderInit(WIRE_READER* reader, const UCHAR* data, ULONG size);
UCHAR WireReadU8(WIRE_READER* reader);
ULONG WireReadU32(WIRE_READER* reader);
ULONGLONG WireReadU64(WIRE_READER* reader);
/* A byte block in place: *size gets its length, the result points into the
 * reply (NULL when the reply is short). */
const UCHAR* WireReadBytes(WIRE_READER* reader, ULONG* size);
BOOLEAN WireAtEnd(const WIRE_READER* reader);

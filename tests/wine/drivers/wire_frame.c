/*
 * Builds and parses little-endian frames made of a four-byte length word, a two-byte op and a
 * body. WireBegin sizes one pool block for the whole frame. Each write appends to it, and a write
 * that does not fit sets a failure flag that stays set. WireFinish then stores the body length,
 * and WireFree releases the block. The reader is a bounds-checked cursor over a reply body: its
 * failure also sticks, and reads after a failure yield zero.
 */
#include "wire_frame.h"

#include "driver_memory.h"

BOOLEAN WireBegin(WIRE_WRITER* writer, USHORT op, ULONG bodyCapacity) {
    writer->size = 0;
    writer->failed = FALSE;
    writer->capacity = 0;
    writer->data = NULL;
    /* Comparing against a difference keeps the later sum from overflowing ULONG. */
    if (bodyCapacity > SIM_WIRE_MAX_FRAME - SIM_WIRE_LENGTH_SIZE - SIM_WIRE_OP_SIZE) return FALSE;
    writer->capacity = SIM_WIRE_LENGTH_SIZE + SIM_WIRE_OP_SIZE + bodyCapacity;
    writer->data = DriverAllocate(writer->capacity);
    if (writer->data == NULL) return FALSE;
    /* The length word is skipped here and filled in by WireFinish; the op follows it low byte
       first. */
    writer->size = SIM_WIRE_LENGTH_SIZE;
    writer->data[writer->size++] = (UCHAR)op;
    writer->data[writer->size++] = (UCHAR)(op >> 8);
    return TRUE;
}

static void Little(WIRE_WRITER* writer, ULONGLONG value, ULONG width) {
    ULONG i;
    /* size never exceeds capacity, so the subtraction cannot wrap; once failed, later writes do
       nothing. */
    if (writer->failed || writer->capacity - writer->size < width) {
        writer->failed = TRUE;
        return;
    }
    for (i = 0; i < width; ++i) writer->data[writer->size++] = (UCHAR)(value >> (8 * i));
}

void WireU8(WIRE_WRITER* writer, UCHAR value) { Little(writer, value, 1); }
void WireU32(WIRE_WRITER* writer, ULONG value) { Little(writer, value, 4); }
void WireU64(WIRE_WRITER* writer, ULONGLONG value) { Little(writer, value, 8); }

void WireBytes(WIRE_WRITER* writer, const void* data, ULONG size) {
    WireU32(writer, size);
    /* The length is still written when the bytes won't fit, but the failure flag makes WireFinish
       refuse the frame. */
    if (writer->failed || writer->capacity - writer->size < size) {
        writer->failed = TRUE;
        return;
    }
    if (size != 0) RtlCopyMemory(writer->data + writer->size, data, size);
    writer->size += size;
}

BOOLEAN WireFinish(WIRE_WRITER* writer) {
    /* The counted length covers the op and body but not the length word itself: an op plus one
       WireU32 gives size 10, so body is 6. */
    ULONG body = writer->size - SIM_WIRE_LENGTH_SIZE;
    if (writer->failed || writer->data == NULL) return FALSE;
    writer->data[0] = (UCHAR)body;
    writer->data[1] = (UCHAR)(body >> 8);
    writer->data[2] = (UCHAR)(body >> 16);
    writer->data[3] = (UCHAR)(body >> 24);
    return TRUE;
}

void WireFree(WIRE_WRITER* writer) {
    DriverFree(writer->data);
    writer->data = NULL;
}

void WireReaderInit(WIRE_READER* reader, const UCHAR* data, ULONG size) {
    reader->data = data;
    reader->size = size;
    reader->offset = 0;
    reader->ok = TRUE;
}

static BOOLEAN Have(WIRE_READER* reader, ULONG size) {
    /* The subtraction form cannot overflow, which offset + size could. */
    if (!reader->ok || reader->size - reader->offset < size) {
        reader->ok = FALSE;
        return FALSE;
    }
    return TRUE;
}

static ULONGLONG ReadLittle(WIRE_READER* reader, ULONG width) {
    ULONGLONG value = 0;
    ULONG i;
    if (!Have(reader, width)) return 0;
    for (i = 0; i < width; ++i) value |= (ULONGLONG)reader->data[reader->offset + i] << (8 * i);
    reader->offset += width;
    return value;
}

UCHAR WireReadU8(WIRE_READER* reader) { return (UCHAR)ReadLittle(reader, 1); }
ULONG WireReadU32(WIRE_READER* reader) { return (ULONG)ReadLittle(reader, 4); }
ULONGLONG WireReadU64(WIRE_READER* reader) { return ReadLittle(reader, 8); }

/* The block is not copied: the pointer stays valid only while the reply buffer it points into is
   alive. */
const UCHAR* WireReadBytes(WIRE_READER* reader, ULONG* size) {
    const UCHAR* bytes;
    *size = WireReadU32(reader);
    if (!Have(reader, *size)) {
        *size = 0;
        return NULL;
    }
    bytes = reader->data + reader->offset;
    reader->offset += *size;
    return bytes;
}

/* True only when every read succeeded and no bytes are left over, so trailing data is refused. */
BOOLEAN WireAtEnd(const WIRE_READER* reader) { return reader->ok && reader->offset == reader->size; }

/*
 * Keeps one slot per channel number and fills it on first use. ChannelSlotOpened builds a slot's
 * connection device, named receive event and thread under g_MakeLock, then bumps its generation
 * and wakes the thread. SlotThread sees each new generation, drops the server event handle of the
 * number's previous channel and opens the new one over its own pipe. It then asks the server,
 * again and again, whether that event is signalled, and sets the local event when it is.
 * ChannelSlotsInitialize must run before any open, and ChannelSlotsStop frees what was made.
 */
#include "channel_slots.h"

#include "driver_lock.h"
#include "driver_memory.h"
#include "pipe_link.h"

#include "abi/channel_driver.h"

/* The thread's pause between server waits while it follows an event, and its longer pause while it
   has none; a set wake event ends either pause early. */
#define POLL_INTERVAL_MS 1
#define IDLE_INTERVAL_MS 50

/* Exported by the kernel; ntddk.h does not declare them. */
NTSYSAPI NTSTATUS NTAPI ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSYSAPI NTSTATUS NTAPI ZwCreateEvent(PHANDLE event, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, EVENT_TYPE type,
                                      BOOLEAN initialState);
NTSYSAPI NTSTATUS NTAPI ZwSetEvent(HANDLE event, PLONG previousState);

typedef struct CHANNEL_SLOT {
    DRIVER_LOCK lock;
    BOOLEAN made; /* device, event and thread are there */
    /* Set under the slot lock by ChannelSlotsStop and checked by the thread at the top of each
       turn. */
    BOOLEAN stopping;
    LONG generation; /* counts the channels opened under this number */
    PDEVICE_OBJECT device;
    HANDLE event;
    HANDLE thread;
    /* Auto-reset kernel event that cuts the thread's pause short on a new generation or a stop. */
    KEVENT wake;
    /* Fixed at initialize to the slot's index, so g_Slots[n].number is n. */
    ULONG number;
} CHANNEL_SLOT;

static PDRIVER_OBJECT g_Driver;
static CHANNEL_SLOT g_Slots[CHANNEL_SLOT_COUNT];
/* Serializes MakeSlot so two opens of one new number cannot both create its device and thread. */
static DRIVER_LOCK g_MakeLock;

/* Writes the decimal digits with no terminator and returns their count; 407 is gathered as "704"
   and copied out as "407", giving 3, and 0 gives "0". Ten digits cover any 32-bit value. */
static ULONG PutNumber(char* text, ULONG number) {
    char digits[10];
    ULONG count = 0;
    ULONG i;
    do {
        digits[count++] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    for (i = 0; i < count; ++i) text[i] = digits[count - 1 - i];
    return count;
}

/* prefix and the number, terminated; the buffer holds any 32-bit number. */
static void NumberedName(char* name, const char* prefix, ULONG number) {
    ULONG length = (ULONG)strlen(prefix);
    RtlCopyMemory(name, prefix, length);
    name[length + PutNumber(name + length, number)] = '\0';
}

/* Narrow bytes are widened through UCHAR so values above 0x7F are not sign-extended; no length is
   checked, so callers keep names short. */
static void WidenInto(WCHAR* wide, const WCHAR* prefix, const char* name) {
    ULONG length = 0;
    while (prefix[length] != 0) {
        wide[length] = prefix[length];
        ++length;
    }
    while (*name != '\0') wide[length++] = (WCHAR)(UCHAR)*name++;
    wide[length] = 0;
}

NTSTATUS ChannelDeviceCreate(PDRIVER_OBJECT driver, const char* name, PDEVICE_OBJECT* device) {
    WCHAR nameBuffer[64];
    WCHAR linkBuffer[64];
    UNICODE_STRING deviceName;
    UNICODE_STRING link;
    CHANNEL_DEVICE_EXTENSION* extension;
    NTSTATUS status;

    *device = NULL;
    /* A name under 24 chars fits serverName with its zero, and with the 19-char link prefix stays
       well inside the 64-WCHAR buffers. */
    if (strlen(name) >= CHANNEL_SERVER_NAME_MAX) return STATUS_OBJECT_NAME_INVALID;
    WidenInto(nameBuffer, L"\\Device\\", name);
    WidenInto(linkBuffer, L"\\DosDevices\\Global\\", name);
    RtlInitUnicodeString(&deviceName, nameBuffer);
    RtlInitUnicodeString(&link, linkBuffer);
    status =
        IoCreateDevice(driver, sizeof(CHANNEL_DEVICE_EXTENSION), &deviceName, FILE_DEVICE_UNKNOWN, 0, FALSE, device);
    if (!NT_SUCCESS(status)) return status;
    extension = (*device)->DeviceExtension;
    /* Zeroing first supplies serverName's terminator, since only strlen(name) bytes are copied. */
    RtlZeroMemory(extension, sizeof *extension);
    RtlCopyMemory(extension->serverName, name, strlen(name));
    (*device)->Flags |= DO_BUFFERED_IO;
    status = IoCreateSymbolicLink(&link, &deviceName);
    if (!NT_SUCCESS(status)) {
        /* A device whose link cannot be made is deleted, so nothing is left half made. */
        IoDeleteDevice(*device);
        *device = NULL;
        return status;
    }
    (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void ChannelDeviceDelete(PDEVICE_OBJECT device) {
    WCHAR linkBuffer[64];
    UNICODE_STRING link;
    CHANNEL_DEVICE_EXTENSION* extension;
    if (device == NULL) return;
    extension = device->DeviceExtension;
    /* The link name is rebuilt from the stored serverName, so only devices made by
       ChannelDeviceCreate can be passed here. */
    WidenInto(linkBuffer, L"\\DosDevices\\Global\\", extension->serverName);
    RtlInitUnicodeString(&link, linkBuffer);
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(device);
}

/* {text name} -> {u32 error, u64 handle}; 0 when the server has no such
 * event (its channel is gone). */
static ULONGLONG OpenServerEvent(PIPE_LINK* link, ULONG number) {
    char name[40];
    WIRE_WRITER request;
    WIRE_READER reader;
    UCHAR* reply;
    ULONG replySize;
    ULONG error;
    ULONGLONG handle;
    NTSTATUS status;

    NumberedName(name, CHIF_SHM_RECEIVE_EVENT_PREFIX, number);
    if (!WireBegin(&request, SIM_OP_OPEN_EVENT, 4 + (ULONG)strlen(name))) return 0;
    WireBytes(&request, name, (ULONG)strlen(name));
    status = PipeTransact(link, &request, &reply, &replySize);
    WireFree(&request);
    if (!NT_SUCCESS(status)) return 0;
    WireReaderInit(&reader, reply, replySize);
    error = WireReadU32(&reader);
    handle = WireReadU64(&reader);
    /* A reply with bytes left over or a nonzero error counts as no event, and the thread then
       holds no handle. */
    if (!WireAtEnd(&reader) || error != 0) handle = 0;
    DriverFree(reply);
    return handle;
}

static void CloseServerHandle(PIPE_LINK* link, ULONGLONG handle) {
    WIRE_WRITER request;
    UCHAR* reply;
    ULONG replySize;
    if (!WireBegin(&request, SIM_OP_CLOSE_HANDLE, 8)) return;
    WireU64(&request, handle);
    /* The reply is freed only when the transaction succeeded; its contents are not read. */
    if (NT_SUCCESS(PipeTransact(link, &request, &reply, &replySize))) DriverFree(reply);
    WireFree(&request);
}

/* {u64 handle} -> {u32 error, u8 signalled}; false when the event is gone. */
static BOOLEAN WaitServerEvent(PIPE_LINK* link, ULONGLONG handle, BOOLEAN* signalled) {
    WIRE_WRITER request;
    WIRE_READER reader;
    UCHAR* reply;
    ULONG replySize;
    ULONG error;
    NTSTATUS status;

    *signalled = FALSE;
    if (!WireBegin(&request, SIM_OP_WAIT_EVENT, 8)) return TRUE;
    WireU64(&request, handle);
    status = PipeTransact(link, &request, &reply, &replySize);
    WireFree(&request);
    /* A failed transaction reports the event as gone, so the thread drops its handle. */
    if (!NT_SUCCESS(status)) return FALSE;
    WireReaderInit(&reader, reply, replySize);
    error = WireReadU32(&reader);
    *signalled = WireReadU8(&reader) != 0;
    DriverFree(reply);
    return WireAtEnd(&reader) && error == 0;
}

/* Each slot's thread owns its pipe link and server handle; only generation, stopping and the two
   events are shared with other code. */
static void NTAPI SlotThread(PVOID parameter) {
    CHANNEL_SLOT* slot = parameter;
    PIPE_LINK link;
    LONG following = 0; /* the generation the server handle belongs to */
    ULONGLONG handle = 0;
    LARGE_INTEGER interval;
    LARGE_INTEGER idle;
    interval.QuadPart = -(LONGLONG)POLL_INTERVAL_MS * 10000;
    idle.QuadPart = -(LONGLONG)IDLE_INTERVAL_MS * 10000;
    link.pipe = NULL;

    for (;;) {
        LONG generation;
        /* generation and stopping are read together under the slot lock; the server is then asked
           with the lock released. */
        DriverLockAcquire(&slot->lock);
        generation = slot->generation;
        if (slot->stopping) {
            DriverLockRelease(&slot->lock);
            break;
        }
        DriverLockRelease(&slot->lock);

        /* following starts at 0 and the first open raises generation to 1, so the first open
           always makes the thread open the server event. */
        if (generation != following) {
            if (handle != 0) CloseServerHandle(&link, handle);
            handle = 0;
            following = generation;
            /* The pipe is connected lazily and kept across generations; if the connect or open
               fails, handle stays 0 and nothing is retried until the next generation. */
            if (link.pipe == NULL) PipeConnect(&link);
            if (link.pipe != NULL) handle = OpenServerEvent(&link, slot->number);
        }
        if (handle != 0) {
            BOOLEAN signalled;
            if (!WaitServerEvent(&link, handle, &signalled)) {
                /* The channel ended: wait for the number's next one. */
                if (link.pipe != NULL) CloseServerHandle(&link, handle);
                handle = 0;
            } else if (signalled) {
                /* One set per signal the server reports, which an auto-reset waiter takes as one
                   packet. */
                ZwSetEvent(slot->event, NULL);
            }
        }
        /* Negative values are relative times in 100 ns units, so 1 ms is -10000. */
        KeWaitForSingleObject(&slot->wake, Executive, KernelMode, FALSE, handle != 0 ? &interval : &idle);
    }
    if (handle != 0) CloseServerHandle(&link, handle);
    PipeDisconnect(&link);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

/* An auto-reset event, as a waiter takes one signal per packet. */
static NTSTATUS CreateReceiveEvent(ULONG number, HANDLE* event) {
    char name[40];
    WCHAR wide[64];
    UNICODE_STRING eventName;
    OBJECT_ATTRIBUTES attributes;
    /* OBJ_OPENIF opens an event of that name that already exists instead of failing. */
    NumberedName(name, "MrxCiReceive", number);
    WidenInto(wide, L"\\BaseNamedObjects\\", name);
    RtlInitUnicodeString(&eventName, wide);
    InitializeObjectAttributes(&attributes, &eventName, OBJ_KERNEL_HANDLE | OBJ_OPENIF, NULL, NULL);
    return ZwCreateEvent(event, EVENT_ALL_ACCESS, &attributes, SynchronizationEvent, FALSE);
}

/* On any failure the event and device made so far are undone and made stays FALSE, so the number's
   next open tries again. */
static NTSTATUS MakeSlot(CHANNEL_SLOT* slot) {
    char name[40];
    OBJECT_ATTRIBUTES attributes;
    NTSTATUS status;

    NumberedName(name, "MrxCiCon", slot->number);
    status = ChannelDeviceCreate(g_Driver, name, &slot->device);
    if (NT_SUCCESS(status)) status = CreateReceiveEvent(slot->number, &slot->event);
    if (NT_SUCCESS(status)) {
        InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
        /* Started last and given the slot itself, which lives in the static array for the driver's
           lifetime. */
        status = PsCreateSystemThread(&slot->thread, THREAD_ALL_ACCESS, &attributes, NULL, NULL, SlotThread, slot);
    }
    if (!NT_SUCCESS(status)) {
        if (slot->event != NULL) ZwClose(slot->event);
        slot->event = NULL;
        ChannelDeviceDelete(slot->device);
        slot->device = NULL;
        return status;
    }
    slot->made = TRUE;
    return STATUS_SUCCESS;
}

void ChannelSlotsInitialize(PDRIVER_OBJECT driver) {
    ULONG i;
    g_Driver = driver;
    DriverLockInitialize(&g_MakeLock);
    /* Zeroed first, so every slot starts not made, not stopping, at generation 0 and with null
       handles. */
    RtlZeroMemory(g_Slots, sizeof g_Slots);
    for (i = 0; i < CHANNEL_SLOT_COUNT; ++i) {
        DriverLockInitialize(&g_Slots[i].lock);
        KeInitializeEvent(&g_Slots[i].wake, SynchronizationEvent, FALSE);
        g_Slots[i].number = i;
    }
}

NTSTATUS ChannelSlotOpened(ULONG number) {
    CHANNEL_SLOT* slot;
    NTSTATUS status = STATUS_SUCCESS;
    /* Numbers past the table are refused before any lock is taken. */
    if (number >= CHANNEL_SLOT_COUNT) return STATUS_INSUFFICIENT_RESOURCES;
    slot = &g_Slots[number];
    DriverLockAcquire(&g_MakeLock);
    if (!slot->made) status = MakeSlot(slot);
    DriverLockRelease(&g_MakeLock);
    if (!NT_SUCCESS(status)) return status;
    DriverLockAcquire(&slot->lock);
    /* The bump is what the thread watches; the wake that follows makes it act without waiting out
       its pause. */
    ++slot->generation;
    DriverLockRelease(&slot->lock);
    KeSetEvent(&slot->wake, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

void ChannelSlotsStop(void) {
    ULONG i;
    for (i = 0; i < CHANNEL_SLOT_COUNT; ++i) {
        CHANNEL_SLOT* slot = &g_Slots[i];
        /* Slots never opened have no thread, event or device to end. */
        if (!slot->made) continue;
        DriverLockAcquire(&slot->lock);
        slot->stopping = TRUE;
        DriverLockRelease(&slot->lock);
        KeSetEvent(&slot->wake, IO_NO_INCREMENT, FALSE);
        /* The thread is waited for before its event and device go, since it sets slot->event and
           uses the slot until it exits. */
        ZwWaitForSingleObject(slot->thread, FALSE, NULL);
        ZwClose(slot->thread);
        ZwClose(slot->event);
        ChannelDeviceDelete(slot->device);
        slot->made = FALSE;
    }
}

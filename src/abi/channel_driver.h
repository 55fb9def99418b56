/* The management processor's channel driver, both generations: device
 * names, control codes, the answers of the driver information controls and
 * the shared-memory driver's channel record. The channel client, the
 * simulated server and the test drivers under Wine all read it from here. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "abi/abi_assert.h"

/* Devices are reached below this prefix. */
#define CHIF_DEVICE_PREFIX "\\\\.\\Global\\"

/* Generation 2, the overlapped-I/O driver: one device, every packet one
 * overlapped write or read on it. */
#define CHIF_OVERLAPPED_DEVICE "ORLACHIF"
#define CHIF_IOCTL_DRIVER_INFO 0x223200u     /* no input, 160 bytes out */
#define CHIF_IOCTL_SET_PRIORITY 0x223208u    /* u32 priority in */
#define CHIF_IOCTL_SET_DESCRIPTORS 0x22320Cu /* four u32 in */
#define CHIF_IOCTL_CONNECT 0x223210u         /* no buffers */
#define CHIF_DRIVER_INFO_SIZE 160u
#define CHIF_DRIVER_INFO_TEXT_OFFSET 32u
/* CHIF_IOCTL_SET_DESCRIPTORS: count and size for sending, then receiving. */
#define CHIF_DESCRIPTORS_REQUEST_SIZE 16u

/* What the client asks of either generation for each direction: two
 * descriptors of 4096 bytes. */
#define CHIF_DESCRIPTOR_COUNT 2u
#define CHIF_DESCRIPTOR_SIZE 4096u

/* Generation 1, the shared-memory driver: a control device opens channels;
 * each channel has a connection device the driver names in the record and
 * a receive event "Global\MrxCiReceive<n>". */
#define CHIF_SHM_CONTROL_DEVICE "MrxCiAO0"
#define CHIF_SHM_RECEIVE_EVENT_PREFIX "Global\\MrxCiReceive"
#define CHIF_SHM_IOCTL_OPEN_CHANNEL 0x90002400u      /* the record in and out */
#define CHIF_SHM_IOCTL_ARM_RECEIVE_EVENT 0x90002408u /* no buffers */
#define CHIF_SHM_IOCTL_DRIVER_INFO 0x9000240Cu       /* no input, 80 bytes out */
#define CHIF_SHM_DRIVER_INFO_SIZE 80u
#define CHIF_SHM_DRIVER_INFO_TEXT_OFFSET 16u
/* The status the client sets in the record before the open. */
#define CHIF_SHM_OPEN_PENDING_STATUS 4u
/* What the driver answers in the record's status word. */
#define CHIF_SHM_STATUS_OPENED 0u
#define CHIF_SHM_STATUS_BAD_DESCRIPTOR_COUNT 5u
#define CHIF_SHM_STATUS_BAD_DESCRIPTOR_SIZE 6u
#define CHIF_SHM_STATUS_BAD_PRIORITY 11u
#define CHIF_SHM_STATUS_ALL_IN_USE 12u /* no waiting: the open fails at once */
#define CHIF_SHM_STATUS_NO_HOST_MEMORY 14u

/* The channel record. The driver sees its first CHIF_SHM_RECORD_DRIVER_PART
 * bytes, the same in 32- and 64-bit processes; the client keeps its own
 * two handles after them, pointer-sized. */
#pragma pack(push, 4)

typedef struct CHIF_SHM_RING {
    uint64_t entries;   /* address of the entry array (its header lies before it) */
    uint64_t pool;      /* address of the descriptor pool */
    uint32_t sizeShift; /* descriptor size shift, low 4 bits */
    uint32_t reserved;
} CHIF_SHM_RING;

typedef struct CHIF_SHM_RECORD {
    char connectionName[64]; /* written by the driver */
    uint32_t priority;
    uint32_t sendDescriptorCount;
    uint32_t sendDescriptorSize;
    uint32_t recvDescriptorCount;
    uint32_t recvDescriptorSize;
    uint32_t informationRequest;
    uint8_t driverData[128];
    CHIF_SHM_RING sendRing; /* written by the driver */
    CHIF_SHM_RING recvRing;
    uint64_t doorbell;           /* address of the 32-bit doorbell */
    uint32_t receiveEventNumber; /* written by the driver */
    uint8_t moreDriverData[68];
    uint32_t status; /* CHIF_SHM_OPEN_PENDING_STATUS going in, the channel status coming back */
} CHIF_SHM_RECORD;

#pragma pack(pop)

/* Offsets for code that reads the record as bytes. */
#define CHIF_SHM_RECORD_PRIORITY 64u
#define CHIF_SHM_RECORD_SEND_COUNT 68u
#define CHIF_SHM_RECORD_SEND_SIZE 72u
#define CHIF_SHM_RECORD_RECV_COUNT 76u
#define CHIF_SHM_RECORD_RECV_SIZE 80u
#define CHIF_SHM_RECORD_INFORMATION_REQUEST 84u
#define CHIF_SHM_RECORD_DRIVER_DATA 88u
#define CHIF_SHM_RECORD_SEND_RING 216u
#define CHIF_SHM_RECORD_RECV_RING 240u
#define CHIF_SHM_RECORD_DOORBELL 264u
#define CHIF_SHM_RECORD_EVENT_NUMBER 272u
#define CHIF_SHM_RECORD_MORE_DRIVER_DATA 276u
#define CHIF_SHM_RECORD_STATUS 344u
#define CHIF_SHM_RECORD_DRIVER_PART 348u
#define CHIF_SHM_RING_ENTRIES 0u
#define CHIF_SHM_RING_POOL 8u
#define CHIF_SHM_RING_SIZE_SHIFT 16u
#define CHIF_SHM_RING_SIZE 24u
/* The client's handles after the driver part: 64-bit processes align them
 * to 8 bytes. */
#define CHIF_SHM_CONNECTION_HANDLE_64 352u
#define CHIF_SHM_RECEIVE_EVENT_HANDLE_64 360u
#define CHIF_SHM_RECORD_SIZE_64 368u
#define CHIF_SHM_CONNECTION_HANDLE_32 348u
#define CHIF_SHM_RECEIVE_EVENT_HANDLE_32 352u
#define CHIF_SHM_RECORD_SIZE_32 356u

ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, priority) == CHIF_SHM_RECORD_PRIORITY, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, sendDescriptorCount) == CHIF_SHM_RECORD_SEND_COUNT, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, sendDescriptorSize) == CHIF_SHM_RECORD_SEND_SIZE, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, recvDescriptorCount) == CHIF_SHM_RECORD_RECV_COUNT, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, recvDescriptorSize) == CHIF_SHM_RECORD_RECV_SIZE, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, informationRequest) == CHIF_SHM_RECORD_INFORMATION_REQUEST,
                  "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, driverData) == CHIF_SHM_RECORD_DRIVER_DATA, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, sendRing) == CHIF_SHM_RECORD_SEND_RING, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, recvRing) == CHIF_SHM_RECORD_RECV_RING, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, doorbell) == CHIF_SHM_RECORD_DOORBELL, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, receiveEventNumber) == CHIF_SHM_RECORD_EVENT_NUMBER, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, moreDriverData) == CHIF_SHM_RECORD_MORE_DRIVER_DATA, "record layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RECORD, status) == CHIF_SHM_RECORD_STATUS, "record layout");
ABI_STATIC_ASSERT(sizeof(CHIF_SHM_RECORD) == CHIF_SHM_RECORD_DRIVER_PART, "record size");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RING, entries) == CHIF_SHM_RING_ENTRIES, "ring layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RING, pool) == CHIF_SHM_RING_POOL, "ring layout");
ABI_STATIC_ASSERT(offsetof(CHIF_SHM_RING, sizeShift) == CHIF_SHM_RING_SIZE_SHIFT, "ring layout");
ABI_STATIC_ASSERT(sizeof(CHIF_SHM_RING) == CHIF_SHM_RING_SIZE, "ring size");

/* The rings in mapped memory: an array of 64-bit entries (a power of two of
 * them) with a header before it; header words are named by how many bytes
 * before the first entry they lie. */
#define CHIF_RING_INDEX_MASK_OFFSET 376u    /* u32 entry count minus 1 */
#define CHIF_RING_TEMPLATE_OFFSET 368u      /* u32 bits OR-ed into every posted entry */
#define CHIF_RING_ADAPTER_RESET_OFFSET 360u /* u32, non-zero after an adapter reset */
#define CHIF_RING_CONSUMER_OFFSET 256u      /* u64 consumer index, free-running */
#define CHIF_RING_PRODUCER_OFFSET 128u      /* u64 producer index, free-running */
#define CHIF_RING_HEADER_SIZE 384u

/* A ring entry: length in 8-byte units, descriptor number, two flags and,
 * above them, a cycle count that each release increments. */
#define CHIF_RING_ENTRY_LENGTH_MASK 0x3FFull /* bits 0-9 */
#define CHIF_RING_ENTRY_DESCRIPTOR_SHIFT 10u /* bits 10-21 */
#define CHIF_RING_ENTRY_DESCRIPTOR_MASK 0xFFFull
#define CHIF_RING_ENTRY_READY (1ull << 22)
#define CHIF_RING_ENTRY_POSTED (1ull << 23)
#define CHIF_RING_ENTRY_FIELDS 0xFFFFFFull /* bits 0-23 */

// The shared-memory driver's channel record: the client fills the request
// part, the driver answers in the same buffer, and the client keeps its own
// handles at the end. The driver sees the first 348 bytes, the same in 32-
// and 64-bit processes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {
class CDevice;
class CNamedEvent;
}  // namespace os

constexpr uint32_t SHARED_MEMORY_DRIVER_PART = 348;

#pragma pack(push, 4)

struct SharedMemoryRing {
    uint64_t entries;      // address of the entry array (its header lies before it)
    uint64_t pool;         // address of the descriptor pool
    uint32_t sizeShift;    // descriptor size shift, low 4 bits
    uint32_t reserved;
};

// The client's handles, pointer-sized, ending the record.
template <size_t PointerSize>
struct SharedMemoryClientHandles;

template <>
struct SharedMemoryClientHandles<8> {
    uint32_t reserved;
    os::CDevice* connection;
    os::CNamedEvent* receiveEvent;
};

template <>
struct SharedMemoryClientHandles<4> {
    os::CDevice* connection;
    os::CNamedEvent* receiveEvent;
};

struct SharedMemoryRecord {
    char connectionName[64];         // written by the driver
    uint32_t priority;
    uint32_t sendDescriptorCount;
    uint32_t sendDescriptorSize;
    uint32_t recvDescriptorCount;
    uint32_t recvDescriptorSize;
    uint32_t informationRequest;
    uint8_t driverData[128];
    SharedMemoryRing sendRing;       // written by the driver
    SharedMemoryRing recvRing;
    uint64_t doorbell;               // address of the 32-bit doorbell
    uint32_t receiveEventNumber;
    uint8_t moreDriverData[68];
    uint32_t status;                 // 4 going in, the channel status coming back
    SharedMemoryClientHandles<sizeof(void*)> client;
};

#pragma pack(pop)

static_assert(offsetof(SharedMemoryRecord, priority) == 64, "record layout");
static_assert(offsetof(SharedMemoryRecord, sendDescriptorCount) == 68, "record layout");
static_assert(offsetof(SharedMemoryRecord, sendDescriptorSize) == 72, "record layout");
static_assert(offsetof(SharedMemoryRecord, recvDescriptorCount) == 76, "record layout");
static_assert(offsetof(SharedMemoryRecord, recvDescriptorSize) == 80, "record layout");
static_assert(offsetof(SharedMemoryRecord, informationRequest) == 84, "record layout");
static_assert(offsetof(SharedMemoryRecord, driverData) == 88, "record layout");
static_assert(offsetof(SharedMemoryRecord, sendRing) == 216, "record layout");
static_assert(offsetof(SharedMemoryRecord, recvRing) == 240, "record layout");
static_assert(offsetof(SharedMemoryRing, pool) == 8 && offsetof(SharedMemoryRing, sizeShift) == 16 &&
                  sizeof(SharedMemoryRing) == 24,
              "ring layout");
static_assert(offsetof(SharedMemoryRecord, doorbell) == 264, "record layout");
static_assert(offsetof(SharedMemoryRecord, receiveEventNumber) == 272, "record layout");
static_assert(offsetof(SharedMemoryRecord, moreDriverData) == 276, "record layout");
static_assert(offsetof(SharedMemoryRecord, status) == 344, "record layout");
static_assert(offsetof(SharedMemoryRecord, client) == SHARED_MEMORY_DRIVER_PART, "record layout");
static_assert(offsetof(SharedMemoryRecord, client) +
                      offsetof(SharedMemoryClientHandles<sizeof(void*)>, connection) ==
                  (sizeof(void*) == 8 ? 352 : 348),
              "connection handle");
static_assert(offsetof(SharedMemoryRecord, client) +
                      offsetof(SharedMemoryClientHandles<sizeof(void*)>, receiveEvent) ==
                  (sizeof(void*) == 8 ? 360 : 352),
              "receive event handle");
static_assert(sizeof(SharedMemoryRecord) == (sizeof(void*) == 8 ? 368 : 356), "record size");

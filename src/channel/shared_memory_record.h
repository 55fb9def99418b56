// The shared-memory driver's channel record as the client holds it: the
// driver's part, which the driver fills and answers in, and the client's
// own handles after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/channel_driver.h"

namespace os {
class CDevice;
class CNamedEvent;
}  // namespace os

using SharedMemoryRing = CHIF_SHM_RING;

#pragma pack(push, 4)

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
    CHIF_SHM_RECORD driver;
    SharedMemoryClientHandles<sizeof(void*)> client;
};

#pragma pack(pop)

static_assert(offsetof(SharedMemoryRecord, client) == CHIF_SHM_RECORD_DRIVER_PART, "record layout");
static_assert(offsetof(SharedMemoryRecord, client) + offsetof(SharedMemoryClientHandles<sizeof(void*)>, connection) ==
                  (sizeof(void*) == 8 ? CHIF_SHM_CONNECTION_HANDLE_64 : CHIF_SHM_CONNECTION_HANDLE_32),
              "connection handle");
static_assert(offsetof(SharedMemoryRecord, client) + offsetof(SharedMemoryClientHandles<sizeof(void*)>, receiveEvent) ==
                  (sizeof(void*) == 8 ? CHIF_SHM_RECEIVE_EVENT_HANDLE_64 : CHIF_SHM_RECEIVE_EVENT_HANDLE_32),
              "receive event handle");
static_assert(sizeof(SharedMemoryRecord) == (sizeof(void*) == 8 ? CHIF_SHM_RECORD_SIZE_64 : CHIF_SHM_RECORD_SIZE_32),
              "record size");

// Channel status codes: the result of every channel client operation, with
// the driver's texts for them.
#pragma once

#include <cstdint>

#include "abi/channel_driver.h"

constexpr uint32_t CHIF_SUCCESS = 0;
constexpr uint32_t CHIF_DRIVER_NOT_LOADED = 1;
constexpr uint32_t CHIF_DEVICE_NOT_FOUND = 2;
constexpr uint32_t CHIF_NO_MEMORY = 3;
constexpr uint32_t CHIF_BAD_CONNECTION_NAME = 4;
static_assert(CHIF_BAD_CONNECTION_NAME == CHIF_SHM_OPEN_PENDING_STATUS, "a record the driver left as it was");
constexpr uint32_t CHIF_BAD_DESCRIPTOR_COUNT = CHIF_SHM_STATUS_BAD_DESCRIPTOR_COUNT;
constexpr uint32_t CHIF_BAD_DESCRIPTOR_SIZE = CHIF_SHM_STATUS_BAD_DESCRIPTOR_SIZE;
constexpr uint32_t CHIF_HOST_MEMORY_NOT_MAPPED = 15;
constexpr uint32_t CHIF_SEND_POOL_NOT_MAPPED = 16;
constexpr uint32_t CHIF_RECV_POOL_NOT_MAPPED = 17;
constexpr uint32_t CHIF_DOORBELL_NOT_MAPPED = 18;
constexpr uint32_t CHIF_SEND_FIFO_FULL = 20;
constexpr uint32_t CHIF_RECV_FIFO_EMPTY = 21;
constexpr uint32_t CHIF_MESSAGE_TOO_LARGE = 22;
constexpr uint32_t CHIF_ACCESS_DENIED = 24;
constexpr uint32_t CHIF_NO_EVENT_CONNECTION = 30;
constexpr uint32_t CHIF_NOT_IMPLEMENTED = 31;
constexpr uint32_t CHIF_POLLING_ONLY = 33;
constexpr uint32_t CHIF_TIMED_OUT = 34;
constexpr uint32_t CHIF_NOT_INITIALIZED = 35;
constexpr uint32_t CHIF_ADAPTER_NOT_RESPONDING = 36;
constexpr uint32_t CHIF_ADAPTER_RESET = 38;
constexpr uint32_t CHIF_INVALID_PARAMETER = 39;
constexpr uint32_t CHIF_FUNCTION_FAILED = 41;
constexpr uint32_t CHIF_UNSUPPORTED_CODE = 42;

// The text of a status; 42 and above give the text of 42.
const char* ChannelStatusText(uint32_t status);

// A Windows error code of the overlapped driver as a channel status.
uint32_t MapSystemError(uint32_t error);

// The client's channel records, one kind per driver mode, and the entry
// points of each mode. Private to the channel client.
#pragma once

#include <cstdint>
#include <string>

#include "channel/channel_client.h"
#include "channel/shared_memory_record.h"
#include "os/device.h"

constexpr uint32_t CHANNEL_MODE_TESTING = 3;  // a test's stand-in driver

struct ChannelObject {
    uint32_t mode = CHANNEL_MODE_NONE;
};

struct SharedMemoryChannel : ChannelObject {
    SharedMemoryRecord record{};
};

struct OverlappedChannel;

struct ChannelLink {
    ChannelLink* next = nullptr;
    ChannelLink* previous = nullptr;
    OverlappedChannel* owner = nullptr;
};

struct OverlappedChannel : ChannelObject {
    os::COverlappedDevice device;
    ChannelLink link;
};

// Device and event names are formatted into 68 characters, terminator
// included; a longer name is cut short.
constexpr size_t CHANNEL_NAME_CAPACITY = 68;
inline std::wstring ChannelName(const std::wstring& text) { return text.substr(0, CHANNEL_NAME_CAPACITY - 1); }

#define CHANNEL_WIDE_(text) L##text
#define CHANNEL_WIDE(text) CHANNEL_WIDE_(text)
constexpr const wchar_t* CHANNEL_DEVICE_PREFIX = CHANNEL_WIDE(CHIF_DEVICE_PREFIX);
constexpr const wchar_t* OVERLAPPED_DEVICE_NAME = CHANNEL_WIDE(CHIF_DEVICE_PREFIX CHIF_OVERLAPPED_DEVICE);
constexpr const wchar_t* SHARED_MEMORY_CONTROL_DEVICE = CHANNEL_WIDE(CHIF_DEVICE_PREFIX CHIF_SHM_CONTROL_DEVICE);
constexpr const wchar_t* SHARED_MEMORY_RECEIVE_EVENT_PREFIX = CHANNEL_WIDE(CHIF_SHM_RECEIVE_EVENT_PREFIX);

// Shared-memory driver.
void SetSharedMemoryReady();
void ClearSharedMemoryReady();
uint32_t SharedMemoryOpen(ChannelHandle* handle);
void SharedMemoryClose(SharedMemoryChannel* channel);
uint32_t SharedMemorySend(SharedMemoryChannel* channel, const void* buffer, uint32_t length, uint32_t* status);
uint32_t SharedMemoryRecv(SharedMemoryChannel* channel, void* buffer, uint32_t capacity, uint32_t* status,
                          uint32_t timeLimitMs);
uint32_t SharedMemoryDriverInfo(SharedMemoryChannel* channel, char* text);

// Overlapped driver. Every request has a time limit, so a wedged driver
// ends in an error, never in a wait without end:
// - a packet is handed over within 30 s;
// - the set-up and driver information controls are the driver's own, which
//   it answers at once; the send's limit leaves them ample room;
// - a cancelled request comes back as soon as the driver's cancel routine
//   runs, well within 5 s; one that does not has wedged the channel
//   (CHIF_ADAPTER_NOT_RESPONDING from then on).
// A receive waits as long as its caller says.
constexpr uint32_t OVERLAPPED_SEND_TIMEOUT_MS = 30000;
constexpr uint32_t OVERLAPPED_CONTROL_TIMEOUT_MS = 30000;
constexpr uint32_t OVERLAPPED_CANCEL_TIMEOUT_MS = 5000;

void InitOverlappedChannelList();
uint32_t OverlappedOpen(ChannelHandle* handle);
void OverlappedClose(OverlappedChannel* channel);
uint32_t OverlappedSend(OverlappedChannel* channel, const void* buffer, uint32_t length, uint32_t* status);
uint32_t OverlappedRecv(OverlappedChannel* channel, void* buffer, uint32_t capacity, uint32_t* status,
                        uint32_t timeLimitMs);
uint32_t OverlappedDriverInfo(OverlappedChannel* channel, char* text);

// Copies the NUL-terminated text at source, reading at most available bytes,
// into a driver-info buffer: at most 63 characters and a terminator.
void CopyDriverInfoText(const uint8_t* source, uint32_t available, char* text);

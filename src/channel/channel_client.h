// The channel driver client: a private message channel to the management
// processor's firmware through either generation of its channel driver, one
// packet each way at a time. Every operation returns a channel status code
// (channel_status.h) and logs nothing; the caller logs the status text.
#pragma once

#include <cstdint>

struct ChannelObject;  // the client's own record
using ChannelHandle = ChannelObject*;

// Driver modes.
constexpr uint32_t CHANNEL_MODE_NONE = 0;           // not yet detected
constexpr uint32_t CHANNEL_MODE_SHARED_MEMORY = 1;  // descriptor rings in mapped memory
constexpr uint32_t CHANNEL_MODE_OVERLAPPED = 2;     // one overlapped read or write per packet

constexpr uint32_t CHANNEL_NO_TIME_LIMIT = 0xFFFFFFFF;
constexpr uint32_t CHANNEL_DRIVER_INFO_SIZE = 64;

// Looks for the overlapped driver's device, then the shared-memory driver's
// control device; the first found sets the mode. Finding neither leaves the
// mode as it was.
void DetectChannelDriver();
uint32_t GetChannelDriverMode();

// Prepares the detected mode for its first open: the shared-memory mode's
// ready marker, or (once per process) the overlapped mode's channel list.
void ChannelLibraryInit();

// Opens a channel: two descriptors of 4096 bytes each way, priority 0. The
// handle is null on failure.
uint32_t ChannelOpen(ChannelHandle* handle);
// Releases everything the channel holds; null is ignored.
void ChannelClose(ChannelHandle handle);

// Sends one packet; returns the bytes handed over. A null status pointer
// does nothing.
uint32_t ChannelSend(ChannelHandle handle, const void* buffer, uint32_t length, uint32_t* status);
// Receives one packet within timeLimitMs (null: do not wait;
// CHANNEL_NO_TIME_LIMIT: wait for ever); returns the bytes received.
uint32_t ChannelRecv(ChannelHandle handle, void* buffer, uint32_t capacity, uint32_t* status,
                     const uint32_t* timeLimitMs);
// The driver's version text, at most 63 characters and a terminator.
uint32_t ChannelDriverInfo(ChannelHandle handle, char* text);

// The overlapped channel driver: every packet is one overlapped write or
// read on the channel's own device handle. Open channels are kept in one
// process-wide list.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "channel/channel_objects.h"
#include "channel/channel_status.h"

namespace {

constexpr uint32_t ERROR_OUTOFMEMORY = 14;

// The list and its lock are made once and live as long as the process.
std::atomic<long> g_Users{0};
// Set once the lock exists and the list head points at itself; until then OverlappedOpen refuses
// with CHIF_NOT_INITIALIZED.
std::atomic<bool> g_ListReady{false};
// Raw storage: InitOverlappedChannelList builds the mutex here in place, and its destructor never
// runs.
alignas(std::mutex) unsigned char g_LockStorage[sizeof(std::mutex)];
// Sentinel of a circular doubly linked list; when the list is empty, next and previous both point
// at the head itself.
ChannelLink g_Head;

std::mutex& Lock() { return *reinterpret_cast<std::mutex*>(g_LockStorage); }

// Inserts at the tail, just before the head, under the lock. The owner back-pointer lets a walk
// over links recover the channel.
void Append(OverlappedChannel* channel) {
    std::lock_guard<std::mutex> guard(Lock());
    channel->link.owner = channel;
    channel->link.next = &g_Head;
    channel->link.previous = g_Head.previous;
    g_Head.previous->next = &channel->link;
    g_Head.previous = &channel->link;
}

void Unlink(OverlappedChannel* channel) {
    // Returns early when next is null, which the unlink below leaves behind, so a second unlink of
    // the same channel does nothing.
    if (channel->link.next == nullptr) return;
    std::lock_guard<std::mutex> guard(Lock());
    channel->link.previous->next = channel->link.next;
    channel->link.next->previous = channel->link.previous;
    channel->link.next = channel->link.previous = nullptr;
}

// Issues a control code with no output buffer under the control time limit and returns the device
// error as a channel status; the returned byte count is dropped.
uint32_t Control(OverlappedChannel* channel, uint32_t code, const void* in, uint32_t inSize) {
    uint32_t returned = 0;
    return MapSystemError(
        channel->device.Control(code, in, inSize, nullptr, 0, OVERLAPPED_CONTROL_TIMEOUT_MS, &returned));
}

// Lets an early return from OverlappedOpen close the device, unlink the channel and delete it.
struct CloseOverlapped {
    void operator()(OverlappedChannel* channel) const { OverlappedClose(channel); }
};

}  // namespace

// Only the call that raises the user count from 0 to 1 builds the lock and empties the list; later
// calls only count.
void InitOverlappedChannelList() {
    if (++g_Users == 1 && !g_ListReady) {
        new (g_LockStorage) std::mutex;
        g_Head.next = g_Head.previous = &g_Head;
        g_ListReady = true;
    }
}

uint32_t OverlappedOpen(ChannelHandle* handle) {
    *handle = nullptr;
    // Without its list the channel could not be recorded.
    if (!g_ListReady) return CHIF_NOT_INITIALIZED;
    // Closed however this is left before the channel is handed out, an
    // exception (no memory) included.
    std::unique_ptr<OverlappedChannel, CloseOverlapped> channel(new (std::nothrow) OverlappedChannel());
    if (!channel) return MapSystemError(ERROR_OUTOFMEMORY);
    channel->mode = CHANNEL_MODE_OVERLAPPED;
    uint32_t error = channel->device.Open(OVERLAPPED_DEVICE_NAME, OVERLAPPED_CANCEL_TIMEOUT_MS);
    if (error != 0) return MapSystemError(error);
    // Appended as soon as the device opens, so a failure in the control sequence below leaves
    // through the deleter, which unlinks the channel again.
    Append(channel.get());

    const uint32_t priority = 0;
    const uint32_t descriptors[CHIF_DESCRIPTORS_REQUEST_SIZE / 4] = {CHIF_DESCRIPTOR_COUNT, CHIF_DESCRIPTOR_SIZE,
                                                                     CHIF_DESCRIPTOR_COUNT, CHIF_DESCRIPTOR_SIZE};
    // Priority first, then send and receive descriptor counts and sizes, then connect; the first
    // failing status ends the chain and is returned.
    uint32_t status = Control(channel.get(), CHIF_IOCTL_SET_PRIORITY, &priority, sizeof priority);
    if (status == CHIF_SUCCESS)
        status = Control(channel.get(), CHIF_IOCTL_SET_DESCRIPTORS, descriptors, sizeof descriptors);
    if (status == CHIF_SUCCESS) status = Control(channel.get(), CHIF_IOCTL_CONNECT, nullptr, 0);
    if (status != CHIF_SUCCESS) return status;
    *handle = channel.release();
    return CHIF_SUCCESS;
}

void OverlappedClose(OverlappedChannel* channel) {
    channel->device.Close();
    Unlink(channel);
    delete channel;
}

uint32_t OverlappedSend(OverlappedChannel* channel, const void* buffer, uint32_t length, uint32_t* status) {
    uint32_t written = 0;
    *status = MapSystemError(channel->device.Write(buffer, length, OVERLAPPED_SEND_TIMEOUT_MS, &written));
    return written < length ? written : length;
}

uint32_t OverlappedRecv(OverlappedChannel* channel, void* buffer, uint32_t capacity, uint32_t* status,
                        uint32_t timeLimitMs) {
    uint32_t read = 0;
    *status = MapSystemError(channel->device.Read(buffer, capacity, timeLimitMs, &read));
    if (read > capacity) read = capacity;
    // Both a successful zero-byte read and a time-out report CHIF_RECV_FIFO_EMPTY, so a caller
    // waiting for a packet that never came sees an empty fifo.
    if ((*status == CHIF_SUCCESS && read == 0) || *status == CHIF_TIMED_OUT) *status = CHIF_RECV_FIFO_EMPTY;
    return read;
}

// A failed control returns its mapped status and leaves text untouched.
uint32_t OverlappedDriverInfo(OverlappedChannel* channel, char* text) {
    uint8_t output[CHIF_DRIVER_INFO_SIZE] = {};
    uint32_t returned = 0;
    const uint32_t status = MapSystemError(channel->device.Control(
        CHIF_IOCTL_DRIVER_INFO, nullptr, 0, output, sizeof output, OVERLAPPED_CONTROL_TIMEOUT_MS, &returned));
    if (status != CHIF_SUCCESS) return status;
    // Only what the driver wrote counts; the rest of the buffer is zero.
    CopyDriverInfoText(output + CHIF_DRIVER_INFO_TEXT_OFFSET, sizeof output - CHIF_DRIVER_INFO_TEXT_OFFSET, text);
    return CHIF_SUCCESS;
}

// The shared-memory channel driver: a control device hands out a connection
// object and maps the channel's rings, pools and doorbell into this process;
// packets then move through the rings without a system call.
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "channel/channel_objects.h"
#include "channel/channel_ring.h"
#include "channel/channel_status.h"
#include "os/clock.h"

namespace {

constexpr uint32_t DESCRIPTOR_SIZE_SHIFT = 12;
static_assert(CHIF_DESCRIPTOR_SIZE == 1u << DESCRIPTOR_SIZE_SHIFT, "descriptor size");
constexpr uint32_t OPEN_SETTLE_MS = 20;

std::atomic<bool> g_Ready{false};

uint8_t* MappedAddress(uint64_t address) {
    if (address == 0 || address > UINTPTR_MAX) return nullptr;
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

RingView Ring(const SharedMemoryRing& ring) {
    return RingView{MappedAddress(ring.entries), MappedAddress(ring.pool), ring.sizeShift & 0xF};
}

// The driver answered success: its addresses must be there before anything
// is read through them, and the descriptors no larger than asked for.
uint32_t CheckMapping(const SharedMemoryRecord& record) {
    for (const SharedMemoryRing* ring : {&record.driver.sendRing, &record.driver.recvRing}) {
        if (ring->entries < RING_HEADER_SIZE || ring->entries % 8 != 0 || MappedAddress(ring->entries) == nullptr) {
            return CHIF_HOST_MEMORY_NOT_MAPPED;
        }
        if ((ring->sizeShift & 0xF) > DESCRIPTOR_SIZE_SHIFT) return CHIF_BAD_DESCRIPTOR_SIZE;
    }
    if (MappedAddress(record.driver.sendRing.pool) == nullptr) return CHIF_SEND_POOL_NOT_MAPPED;
    if (MappedAddress(record.driver.recvRing.pool) == nullptr) return CHIF_RECV_POOL_NOT_MAPPED;
    if (record.driver.doorbell % 4 != 0 || MappedAddress(record.driver.doorbell) == nullptr)
        return CHIF_DOORBELL_NOT_MAPPED;
    return CHIF_SUCCESS;
}

bool AdapterReset(const SharedMemoryRecord& record) {
    return RingAdapterReset(Ring(record.driver.sendRing)) || RingAdapterReset(Ring(record.driver.recvRing));
}

std::wstring Widen(const char* text) {
    std::wstring wide;
    for (; *text != '\0'; ++text) wide += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return wide;
}

// Hands a taken receive descriptor to the caller and its whole size back to
// the ring.
uint32_t Deliver(const SharedMemoryRecord& record, const RingTaken& taken, void* buffer, uint32_t capacity) {
    const RingView ring = Ring(record.driver.recvRing);
    const uint32_t count = taken.length < capacity ? taken.length : capacity;
    if (count > 0) std::memcpy(buffer, taken.address, count);
    RingGive(ring, taken.descriptor, RingDescriptorSize(ring));
    return count;
}

struct CloseSharedMemory {
    void operator()(SharedMemoryChannel* channel) const { SharedMemoryClose(channel); }
};

}  // namespace

void SetSharedMemoryReady() { g_Ready = true; }
void ClearSharedMemoryReady() { g_Ready = false; }

uint32_t SharedMemoryOpen(ChannelHandle* handle) {
    *handle = nullptr;
    if (!g_Ready) return CHIF_NOT_INITIALIZED;
    // Closed however this is left before the channel is handed out, an
    // exception (no memory) included.
    std::unique_ptr<SharedMemoryChannel, CloseSharedMemory> channel(new (std::nothrow) SharedMemoryChannel());
    if (!channel) return CHIF_NO_MEMORY;
    channel->mode = CHANNEL_MODE_SHARED_MEMORY;
    SharedMemoryRecord& record = channel->record;

    os::CDevice control;
    std::wstring controlName = ChannelName(SHARED_MEMORY_CONTROL_DEVICE);
    if (control.Open(controlName.c_str()) != 0) return CHIF_DRIVER_NOT_LOADED;

    record.driver.priority = 0;
    record.driver.sendDescriptorCount = CHIF_DESCRIPTOR_COUNT;
    record.driver.sendDescriptorSize = CHIF_DESCRIPTOR_SIZE;
    record.driver.recvDescriptorCount = CHIF_DESCRIPTOR_COUNT;
    record.driver.recvDescriptorSize = CHIF_DESCRIPTOR_SIZE;
    record.driver.informationRequest = 0;
    record.driver.status = CHIF_SHM_OPEN_PENDING_STATUS;
    uint32_t returned = 0;
    const uint32_t error =
        control.Control(CHIF_SHM_IOCTL_OPEN_CHANNEL, &record, sizeof record, &record, sizeof record, &returned);
    // The handles at the end are ours, whatever the driver wrote there.
    record.client = {};
    // A failed request leaves the status word as it went in; a successful
    // one must have answered the whole driver part.
    uint32_t status = record.driver.status;
    if (error == 0 && returned < CHIF_SHM_RECORD_DRIVER_PART) status = CHIF_FUNCTION_FAILED;
    if (status != CHIF_SUCCESS) return status;

    record.driver.connectionName[sizeof record.driver.connectionName - 1] = '\0';
    std::wstring connectionName = ChannelName(CHANNEL_DEVICE_PREFIX + Widen(record.driver.connectionName));
    record.client.connection = new (std::nothrow) os::CDevice;
    if (record.client.connection == nullptr || record.client.connection->Open(connectionName.c_str()) != 0) {
        return CHIF_BAD_CONNECTION_NAME;
    }

    std::wstring eventName =
        ChannelName(SHARED_MEMORY_RECEIVE_EVENT_PREFIX + std::to_wstring(record.driver.receiveEventNumber));
    record.client.receiveEvent = new (std::nothrow) os::CNamedEvent;
    if (record.client.receiveEvent != nullptr && record.client.receiveEvent->Open(eventName.c_str()) != 0) {
        delete record.client.receiveEvent;
        record.client.receiveEvent = nullptr;
    }

    status = CheckMapping(record);
    if (status != CHIF_SUCCESS) return status;

    os::Sleep(OPEN_SETTLE_MS);
    *handle = channel.release();
    return CHIF_SUCCESS;
}

void SharedMemoryClose(SharedMemoryChannel* channel) {
    delete channel->record.client.receiveEvent;
    delete channel->record.client.connection;
    delete channel;
}

uint32_t SharedMemorySend(SharedMemoryChannel* channel, const void* buffer, uint32_t length, uint32_t* status) {
    const SharedMemoryRecord& record = channel->record;
    if (AdapterReset(record)) {
        *status = CHIF_ADAPTER_RESET;
        return 0;
    }
    const RingView ring = Ring(record.driver.sendRing);
    RingTaken taken;
    switch (RingTake(ring, &taken)) {
        case RING_TAKE_EMPTY:
            *status = CHIF_SEND_FIFO_FULL;
            return 0;
        case RING_TAKE_INVALID:
            *status = CHIF_FUNCTION_FAILED;
            return 0;
        case RING_TAKE_DONE:
            break;
    }
    const uint32_t size = RingDescriptorSize(ring);
    uint32_t count = length;
    *status = CHIF_SUCCESS;
    if (count > size) {
        count = size;
        *status = CHIF_MESSAGE_TOO_LARGE;
    }
    if (count > 0) std::memcpy(taken.address, buffer, count);
    // A ring with no room for the entry posts nothing: the doorbell would
    // announce a packet the firmware never sees. The descriptor is lost to
    // the channel until it is opened again.
    if (!RingGive(ring, taken.descriptor, count)) {
        *status = CHIF_SEND_FIFO_FULL;
        return 0;
    }
    *reinterpret_cast<volatile uint32_t*>(MappedAddress(record.driver.doorbell)) = 1;
    return count;
}

uint32_t SharedMemoryRecv(SharedMemoryChannel* channel, void* buffer, uint32_t capacity, uint32_t* status,
                          uint32_t timeLimitMs) {
    const SharedMemoryRecord& record = channel->record;
    const RingView ring = Ring(record.driver.recvRing);
    uint32_t remaining = timeLimitMs;
    while (!AdapterReset(record)) {
        RingTaken taken;
        RingTakeResult result = RingTake(ring, &taken);
        if (result == RING_TAKE_EMPTY) {
            if (remaining == 0) {
                *status = CHIF_RECV_FIFO_EMPTY;
                return 0;
            }
            if (record.client.receiveEvent == nullptr) {
                *status = CHIF_POLLING_ONLY;
                return 0;
            }
            uint32_t returned = 0;
            if (record.client.connection->Control(CHIF_SHM_IOCTL_ARM_RECEIVE_EVENT, nullptr, 0, nullptr, 0,
                                                  &returned) != 0) {
                *status = CHIF_ADAPTER_RESET;
                return 0;
            }
            result = RingTake(ring, &taken);
        }
        if (result == RING_TAKE_DONE) {
            *status = CHIF_SUCCESS;
            return Deliver(record, taken, buffer, capacity);
        }
        if (result == RING_TAKE_INVALID) {
            *status = CHIF_FUNCTION_FAILED;
            return 0;
        }

        const uint32_t start = os::GetTickCount();
        const uint32_t waited = record.client.receiveEvent->Wait(remaining);
        // Anything but a signal or a time-out would come back at once and
        // spin here for ever.
        if (waited != 0 && waited != os::WIN_ERROR_WAIT_TIMEOUT) {
            *status = CHIF_NO_EVENT_CONNECTION;
            return 0;
        }
        if (remaining != CHANNEL_NO_TIME_LIMIT) {
            const uint32_t elapsed = os::GetTickCount() - start;
            remaining = elapsed >= remaining ? 0 : remaining - elapsed;
        }
    }
    *status = CHIF_ADAPTER_RESET;
    return 0;
}

uint32_t SharedMemoryDriverInfo(SharedMemoryChannel* channel, char* text) {
    uint8_t output[CHIF_SHM_DRIVER_INFO_SIZE] = {};
    uint32_t returned = 0;
    if (channel->record.client.connection->Control(CHIF_SHM_IOCTL_DRIVER_INFO, nullptr, 0, output, sizeof output,
                                                   &returned) != 0 ||
        returned < sizeof output) {
        return CHIF_DRIVER_NOT_LOADED;
    }
    CopyDriverInfoText(output + CHIF_SHM_DRIVER_INFO_TEXT_OFFSET, sizeof output - CHIF_SHM_DRIVER_INFO_TEXT_OFFSET,
                       text);
    return CHIF_SUCCESS;
}

// The channel client's process-wide state and the dispatch to the mode of
// each channel.
#include "channel/channel_client.h"

#include <atomic>
#include <cstring>
#include <new>

#include "channel/channel_client_testing.h"
#include "channel/channel_objects.h"
#include "channel/channel_status.h"

namespace {

// CHANNEL_MODE_NONE means no driver is known yet. SetChannelDriverForTesting sets it back to NONE
// so the mode is detected again.
std::atomic<uint32_t> g_Mode{CHANNEL_MODE_NONE};
// When this is set, detection picks the testing mode before any device is tried.
std::atomic<IChannelDriverForTesting*> g_pTestDriver{nullptr};

// Every operation that needs the mode probes again while none is known, so
// a driver installed later is found.
uint32_t Mode() {
    // If detection finds nothing, the mode stays NONE, so each such call probes the devices again.
    if (g_Mode == CHANNEL_MODE_NONE) DetectChannelDriver();
    return g_Mode;
}

// The status a missing handle gives in each mode.
uint32_t NullHandleStatus(uint32_t mode) {
    switch (mode) {
        case CHANNEL_MODE_NONE:
            return CHIF_DRIVER_NOT_LOADED;
        case CHANNEL_MODE_SHARED_MEMORY:
            return CHIF_BAD_CONNECTION_NAME;
        default:
            return CHIF_INVALID_PARAMETER;
    }
}

IChannelDriverForTesting* TestDriver() { return g_pTestDriver.load(); }

}  // namespace

// Copies up to the first NUL, but never more than available bytes or CHANNEL_DRIVER_INFO_SIZE - 1,
// and always terminates the text, which must hold CHANNEL_DRIVER_INFO_SIZE bytes. With available 5
// and source "abcdefg", text becomes "abcde".
void CopyDriverInfoText(const uint8_t* source, uint32_t available, char* text) {
    uint32_t length = 0;
    while (length < available && length < CHANNEL_DRIVER_INFO_SIZE - 1 && source[length] != 0) ++length;
    std::memcpy(text, source, length);
    text[length] = '\0';
}

// The order is testing driver, then the overlapped device, then the shared-memory control device.
// Each device is opened only to show that it exists and is closed at once. If neither opens,
// g_Mode is left unchanged.
void DetectChannelDriver() {
    if (TestDriver() != nullptr) {
        g_Mode = CHANNEL_MODE_TESTING;
        return;
    }
    os::CDevice device;
    if (device.Open(OVERLAPPED_DEVICE_NAME) == 0) {
        device.Close();
        g_Mode = CHANNEL_MODE_OVERLAPPED;
        return;
    }
    std::wstring controlName = ChannelName(SHARED_MEMORY_CONTROL_DEVICE);
    if (device.Open(controlName.c_str()) == 0) {
        device.Close();
        g_Mode = CHANNEL_MODE_SHARED_MEMORY;
    }
}

// Unlike Mode(), this never probes, so it reads NONE until some detection has run.
uint32_t GetChannelDriverMode() { return g_Mode; }

// This reads g_Mode without probing, so it sets up nothing unless detection ran first. Testing and
// none need no setup.
void ChannelLibraryInit() {
    switch (g_Mode) {
        case CHANNEL_MODE_SHARED_MEMORY:
            SetSharedMemoryReady();
            break;
        case CHANNEL_MODE_OVERLAPPED:
            InitOverlappedChannelList();
            break;
        default:
            break;
    }
}

uint32_t ChannelOpen(ChannelHandle* handle) {
    if (handle == nullptr) return CHIF_INVALID_PARAMETER;
    *handle = nullptr;
    switch (Mode()) {
        case CHANNEL_MODE_SHARED_MEMORY:
            return SharedMemoryOpen(handle);
        case CHANNEL_MODE_OVERLAPPED:
            return OverlappedOpen(handle);
        case CHANNEL_MODE_TESTING: {
            IChannelDriverForTesting* driver = TestDriver();
            if (driver == nullptr) return CHIF_DRIVER_NOT_LOADED;
            const uint32_t status = driver->Open();
            if (status != CHIF_SUCCESS) return status;
            // If the allocation fails, the driver's Open is undone with Close so its opens and
            // closes stay paired.
            ChannelObject* channel = new (std::nothrow) ChannelObject;
            if (channel == nullptr) {
                driver->Close();
                return CHIF_NO_MEMORY;
            }
            channel->mode = CHANNEL_MODE_TESTING;
            *handle = channel;
            return CHIF_SUCCESS;
        }
        default:
            return CHIF_DRIVER_NOT_LOADED;
    }
}

void ChannelClose(ChannelHandle handle) {
    if (handle == nullptr) return;
    // The mode stored in the object picks the close path, not the current global mode. A testing
    // object is deleted even if no test driver is installed any more.
    switch (handle->mode) {
        case CHANNEL_MODE_SHARED_MEMORY:
            SharedMemoryClose(static_cast<SharedMemoryChannel*>(handle));
            break;
        case CHANNEL_MODE_OVERLAPPED:
            OverlappedClose(static_cast<OverlappedChannel*>(handle));
            break;
        default:
            if (IChannelDriverForTesting* driver = TestDriver()) driver->Close();
            delete handle;
            break;
    }
}

uint32_t ChannelSend(ChannelHandle handle, const void* buffer, uint32_t length, uint32_t* status) {
    // With nowhere to report a status, the call does nothing and returns 0.
    if (status == nullptr) return 0;
    if (handle == nullptr) {
        *status = NullHandleStatus(Mode());
        return 0;
    }
    // A null buffer is accepted when the length is zero.
    if (buffer == nullptr && length != 0) {
        *status = CHIF_INVALID_PARAMETER;
        return 0;
    }
    switch (handle->mode) {
        case CHANNEL_MODE_SHARED_MEMORY:
            return SharedMemorySend(static_cast<SharedMemoryChannel*>(handle), buffer, length, status);
        case CHANNEL_MODE_OVERLAPPED:
            return OverlappedSend(static_cast<OverlappedChannel*>(handle), buffer, length, status);
        default:
            if (IChannelDriverForTesting* driver = TestDriver()) {
                return driver->Send(static_cast<const uint8_t*>(buffer), length, status);
            }
            *status = CHIF_DRIVER_NOT_LOADED;
            return 0;
    }
}

uint32_t ChannelRecv(ChannelHandle handle, void* buffer, uint32_t capacity, uint32_t* status,
                     const uint32_t* timeLimitMs) {
    if (status == nullptr) return 0;
    if (handle == nullptr) {
        *status = NullHandleStatus(Mode());
        return 0;
    }
    if (buffer == nullptr && capacity != 0) {
        *status = CHIF_INVALID_PARAMETER;
        return 0;
    }
    // A missing time limit counts as 0.
    const uint32_t limit = timeLimitMs != nullptr ? *timeLimitMs : 0;
    uint32_t received = 0;
    switch (handle->mode) {
        case CHANNEL_MODE_SHARED_MEMORY:
            received = SharedMemoryRecv(static_cast<SharedMemoryChannel*>(handle), buffer, capacity, status, limit);
            break;
        case CHANNEL_MODE_OVERLAPPED:
            received = OverlappedRecv(static_cast<OverlappedChannel*>(handle), buffer, capacity, status, limit);
            break;
        default:
            if (IChannelDriverForTesting* driver = TestDriver()) {
                received = driver->Recv(static_cast<uint8_t*>(buffer), capacity, status, limit);
            } else {
                *status = CHIF_DRIVER_NOT_LOADED;
            }
            break;
    }
    // Never more than the caller's buffer holds.
    return received < capacity ? received : capacity;
}

uint32_t ChannelDriverInfo(ChannelHandle handle, char* text) {
    if (text == nullptr) return CHIF_INVALID_PARAMETER;
    // The text is cleared first, so every early failure leaves an empty string.
    text[0] = '\0';
    if (handle == nullptr) return NullHandleStatus(Mode());
    switch (handle->mode) {
        case CHANNEL_MODE_SHARED_MEMORY:
            return SharedMemoryDriverInfo(static_cast<SharedMemoryChannel*>(handle), text);
        case CHANNEL_MODE_OVERLAPPED:
            return OverlappedDriverInfo(static_cast<OverlappedChannel*>(handle), text);
        default:
            if (IChannelDriverForTesting* driver = TestDriver()) {
                const uint32_t status = driver->DriverInfo(text);
                // The last byte of the CHANNEL_DRIVER_INFO_SIZE buffer is forced to NUL in case
                // the test driver filled the whole buffer.
                text[CHANNEL_DRIVER_INFO_SIZE - 1] = '\0';
                return status;
            }
            return CHIF_DRIVER_NOT_LOADED;
    }
}

// The mode returns to NONE so the next operation detects again and finds the new driver, or the
// devices if the driver was removed. The shared-memory state that ChannelLibraryInit sets is also
// cleared.
void SetChannelDriverForTesting(IChannelDriverForTesting* driver) {
    g_pTestDriver = driver;
    g_Mode = CHANNEL_MODE_NONE;
    ClearSharedMemoryReady();
}

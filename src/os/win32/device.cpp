#include "os/device.h"

#include <cstring>
#include <new>

#include "os/process.h"
#include "os/win32/handle.h"

namespace os {

// The event is declared first so that it is closed last, after the device
// that could signal it.
struct DeviceState {
    win32::CHandle event;  // overlapped devices: manual reset; named events
    win32::CHandle device;
    OVERLAPPED overlapped;
    // Overlapped devices: a request's data goes through this buffer, never
    // the caller's memory, so that a driver that completes it late writes
    // only into memory the state keeps.
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t bufferSize = 0;
    uint32_t cancelTimeoutMs = WIN_INFINITE;
    bool wedged = false;  // a cancelled request never came back
};

namespace {

uint32_t OpenDevice(const wchar_t* name, DWORD flags, win32::CHandle* device) {
    if (name == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    device->Reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    return device->IsValid() ? WIN_ERROR_SUCCESS : GetLastError();
}

std::unique_ptr<DeviceState> NewState() {
    std::unique_ptr<DeviceState> state(new (std::nothrow) DeviceState);
    if (state) ZeroMemory(&state->overlapped, sizeof state->overlapped);
    return state;
}

// Starts an overlapped request on the state's event; false when it failed
// at once (the error is then in *error).
template <typename Start>
bool Begin(DeviceState& state, Start start, uint32_t* error) {
    ResetEvent(state.event.Get());
    ZeroMemory(&state.overlapped, sizeof state.overlapped);
    state.overlapped.hEvent = state.event.Get();
    if (start(&state.overlapped)) return true;
    DWORD last = GetLastError();
    if (last == ERROR_IO_PENDING) return true;
    *error = last;
    return false;
}

// Collects the result of a completed request.
uint32_t Finish(DeviceState& state, uint32_t* transferred) {
    DWORD bytes = 0;
    uint32_t error =
        GetOverlappedResult(state.device.Get(), &state.overlapped, &bytes, TRUE) ? WIN_ERROR_SUCCESS : GetLastError();
    if (transferred != nullptr) *transferred = bytes;
    return error;
}

bool Completed(const DeviceState& state, uint32_t timeoutMs) {
    return WaitForSingleObject(state.event.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// Waits for a started request up to its time limit; when that runs out it
// is cancelled and waited for up to the cancel limit. A driver that keeps it
// even then wedges the device. Otherwise the result is collected, so the
// state is reusable at once.
uint32_t Complete(DeviceState& state, uint32_t timeoutMs, uint32_t* transferred) {
    if (!Completed(state, timeoutMs)) {
        CancelIo(state.device.Get());
        if (!Completed(state, state.cancelTimeoutMs)) {
            state.wedged = true;
            return WIN_ERROR_IO_INCOMPLETE;
        }
    }
    return Finish(state, transferred);
}

// The state's buffer with room for size bytes (at least one), or null.
uint8_t* Buffer(DeviceState& state, uint64_t size) {
    if (size > 0xFFFFFFFFu) return nullptr;
    if (size == 0) size = 1;
    if (size > state.bufferSize) {
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
        if (!grown) return nullptr;
        state.buffer = std::move(grown);
        state.bufferSize = static_cast<uint32_t>(size);
    }
    return state.buffer.get();
}

// An overlapped request through the state's buffer of size bytes: start
// fills it and issues the request on it. *transferred gets the byte count.
template <typename Start>
uint32_t Transfer(DeviceState* state, uint64_t size, uint32_t timeoutMs, uint32_t* transferred, Start start) {
    *transferred = 0;
    if (state == nullptr) return WIN_ERROR_INVALID_HANDLE;
    if (state->wedged) return WIN_ERROR_IO_INCOMPLETE;
    uint8_t* own = Buffer(*state, size);
    if (own == nullptr) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    uint32_t error = 0;
    if (!Begin(
            *state, [&](OVERLAPPED* overlapped) { return start(own, overlapped); }, &error))
        return error;
    return Complete(*state, timeoutMs, transferred);
}

// What a finished request left in the state's buffer at offset goes to the
// caller's memory, at most capacity bytes; *count gets how many.
void CopyOut(const DeviceState* state, uint32_t offset, uint32_t capacity, void* to, uint32_t* count) {
    if (*count > capacity) *count = capacity;
    if (*count != 0) std::memcpy(to, state->buffer.get() + offset, *count);
}

}  // namespace

CDevice::CDevice() = default;
CDevice::~CDevice() = default;

uint32_t CDevice::Open(const wchar_t* name) {
    Close();
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    uint32_t error = OpenDevice(name, FILE_ATTRIBUTE_NORMAL, &state->device);
    if (error != 0) return error;
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

bool CDevice::IsOpen() const { return m_pState != nullptr; }
void CDevice::Close() { m_pState.reset(); }

uint32_t CDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    DWORD bytes = 0;
    if (!DeviceIoControl(m_pState->device.Get(), code, const_cast<void*>(in), inSize, out, outSize, &bytes, nullptr)) {
        return GetLastError();
    }
    if (returned != nullptr) *returned = bytes;
    return WIN_ERROR_SUCCESS;
}

COverlappedDevice::COverlappedDevice() = default;
COverlappedDevice::~COverlappedDevice() { Close(); }

uint32_t COverlappedDevice::Open(const wchar_t* name, uint32_t cancelTimeoutMs) {
    Close();
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    state->cancelTimeoutMs = cancelTimeoutMs;
    state->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->event.IsValid()) return GetLastError();
    uint32_t error = OpenDevice(name, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, &state->device);
    if (error != 0) return error;
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

bool COverlappedDevice::IsOpen() const { return m_pState != nullptr; }

void COverlappedDevice::Close() {
    if (m_pState && m_pState->wedged) {
        // The driver still holds a request that points into the state: the
        // handles go, the memory stays for good.
        m_pState->device.Reset();
        m_pState->event.Reset();
        static_cast<void>(m_pState.release());
        return;
    }
    m_pState.reset();
}

uint32_t COverlappedDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t timeoutMs, uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) return WIN_ERROR_INVALID_PARAMETER;
    HANDLE device = m_pState ? m_pState->device.Get() : nullptr;
    uint32_t bytes = 0;
    const uint32_t error = Transfer(m_pState.get(), static_cast<uint64_t>(inSize) + outSize, timeoutMs, &bytes,
                                    [&](uint8_t* own, OVERLAPPED* overlapped) {
                                        if (inSize != 0) std::memcpy(own, in, inSize);
                                        return DeviceIoControl(device, code, inSize != 0 ? own : nullptr, inSize,
                                                               outSize != 0 ? own + inSize : nullptr, outSize, nullptr,
                                                               overlapped) != FALSE;
                                    });
    if (error == WIN_ERROR_IO_INCOMPLETE || !m_pState) return error;
    CopyOut(m_pState.get(), inSize, outSize, out, &bytes);
    if (error == 0 && returned != nullptr) *returned = bytes;
    return error;
}

uint32_t COverlappedDevice::Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* transferred) {
    uint32_t bytes = 0;
    if (transferred != nullptr) *transferred = 0;
    if (buffer == nullptr && capacity != 0) return WIN_ERROR_INVALID_PARAMETER;
    HANDLE device = m_pState ? m_pState->device.Get() : nullptr;
    const uint32_t error =
        Transfer(m_pState.get(), capacity, timeoutMs, &bytes, [&](uint8_t* own, OVERLAPPED* overlapped) {
            return ReadFile(device, own, capacity, nullptr, overlapped) != FALSE;
        });
    if (error == WIN_ERROR_IO_INCOMPLETE || !m_pState) return error;
    CopyOut(m_pState.get(), 0, capacity, buffer, &bytes);
    if (transferred != nullptr) *transferred = bytes;
    return error;
}

uint32_t COverlappedDevice::Write(const void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* transferred) {
    uint32_t bytes = 0;
    if (transferred != nullptr) *transferred = 0;
    if (buffer == nullptr && size != 0) return WIN_ERROR_INVALID_PARAMETER;
    HANDLE device = m_pState ? m_pState->device.Get() : nullptr;
    const uint32_t error = Transfer(m_pState.get(), size, timeoutMs, &bytes, [&](uint8_t* own, OVERLAPPED* overlapped) {
        if (size != 0) std::memcpy(own, buffer, size);
        return WriteFile(device, own, size, nullptr, overlapped) != FALSE;
    });
    if (transferred != nullptr) *transferred = bytes < size ? bytes : size;
    return error;
}

CNamedEvent::CNamedEvent() = default;
CNamedEvent::~CNamedEvent() = default;

uint32_t CNamedEvent::Open(const wchar_t* name) {
    Close();
    if (name == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    state->event.Reset(OpenEventW(SYNCHRONIZE, FALSE, name));
    if (!state->event.IsValid()) return GetLastError();
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

bool CNamedEvent::IsOpen() const { return m_pState != nullptr; }
void CNamedEvent::Close() { m_pState.reset(); }

uint32_t CNamedEvent::Wait(uint32_t timeoutMs) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    switch (WaitForSingleObject(m_pState->event.Get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return WIN_ERROR_SUCCESS;
        case WAIT_TIMEOUT:
            return WIN_ERROR_WAIT_TIMEOUT;
        case WAIT_FAILED:
            return GetLastError();
        default:
            return WIN_ERROR_GEN_FAILURE;
    }
}

}  // namespace os

#include "os/device.h"

#include "os/process.h"
#include "os/win32/handle.h"

namespace os {

// The event is declared first so that it is closed last, after the device
// that could signal it.
struct DeviceState {
    win32::CHandle event;  // overlapped devices: manual reset; named events
    win32::CHandle device;
    OVERLAPPED overlapped;
};

namespace {

uint32_t OpenDevice(const wchar_t* name, DWORD flags, win32::CHandle* device) {
    if (name == nullptr) return kErrorInvalidParameter;
    device->Reset(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, flags, nullptr));
    return device->IsValid() ? kErrorSuccess : GetLastError();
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

// Collects the result of a started request, waiting without limit.
uint32_t Finish(DeviceState& state, uint32_t* transferred) {
    DWORD bytes = 0;
    uint32_t error = GetOverlappedResult(state.device.Get(), &state.overlapped, &bytes, TRUE) ? kErrorSuccess
                                                                                               : GetLastError();
    if (transferred != nullptr) *transferred = bytes;
    return error;
}

// A transfer with a time limit: when the wait runs out the I/O is cancelled
// and then collected, so the state is reusable at once.
template <typename Start>
uint32_t Transfer(DeviceState* state, uint32_t timeoutMs, uint32_t* transferred, Start start) {
    if (transferred != nullptr) *transferred = 0;
    if (state == nullptr) return kErrorInvalidHandle;
    uint32_t error = 0;
    if (!Begin(*state, start, &error)) return error;
    if (timeoutMs != kInfinite && WaitForSingleObject(state->event.Get(), timeoutMs) == WAIT_TIMEOUT) {
        CancelIo(state->device.Get());
    }
    return Finish(*state, transferred);
}

}  // namespace

CDevice::CDevice() = default;
CDevice::~CDevice() = default;

uint32_t CDevice::Open(const wchar_t* name) {
    Close();
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return kErrorNotEnoughMemory;
    uint32_t error = OpenDevice(name, FILE_ATTRIBUTE_NORMAL, &state->device);
    if (error != 0) return error;
    m_pState = std::move(state);
    return kErrorSuccess;
}

bool CDevice::IsOpen() const { return m_pState != nullptr; }
void CDevice::Close() { m_pState.reset(); }

uint32_t CDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if (!m_pState) return kErrorInvalidHandle;
    DWORD bytes = 0;
    if (!DeviceIoControl(m_pState->device.Get(), code, const_cast<void*>(in), inSize, out, outSize, &bytes,
                         nullptr)) {
        return GetLastError();
    }
    if (returned != nullptr) *returned = bytes;
    return kErrorSuccess;
}

COverlappedDevice::COverlappedDevice() = default;
COverlappedDevice::~COverlappedDevice() { Close(); }

uint32_t COverlappedDevice::Open(const wchar_t* name) {
    Close();
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return kErrorNotEnoughMemory;
    state->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->event.IsValid()) return GetLastError();
    uint32_t error = OpenDevice(name, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, &state->device);
    if (error != 0) return error;
    m_pState = std::move(state);
    return kErrorSuccess;
}

bool COverlappedDevice::IsOpen() const { return m_pState != nullptr; }

void COverlappedDevice::Close() { m_pState.reset(); }

uint32_t COverlappedDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if (!m_pState) return kErrorInvalidHandle;
    HANDLE device = m_pState->device.Get();
    uint32_t error = 0;
    if (!Begin(*m_pState, [&](OVERLAPPED* overlapped) {
            return DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, nullptr, overlapped) !=
                   FALSE;
        }, &error)) {
        return error;
    }
    uint32_t bytes = 0;
    error = Finish(*m_pState, &bytes);
    if (error == 0 && returned != nullptr) *returned = bytes;
    return error;
}

uint32_t COverlappedDevice::Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* transferred) {
    HANDLE device = m_pState ? m_pState->device.Get() : nullptr;
    return Transfer(m_pState.get(), timeoutMs, transferred, [&](OVERLAPPED* overlapped) {
        return ReadFile(device, buffer, capacity, nullptr, overlapped) != FALSE;
    });
}

uint32_t COverlappedDevice::Write(const void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* transferred) {
    HANDLE device = m_pState ? m_pState->device.Get() : nullptr;
    return Transfer(m_pState.get(), timeoutMs, transferred, [&](OVERLAPPED* overlapped) {
        return WriteFile(device, buffer, size, nullptr, overlapped) != FALSE;
    });
}

CNamedEvent::CNamedEvent() = default;
CNamedEvent::~CNamedEvent() = default;

uint32_t CNamedEvent::Open(const wchar_t* name) {
    Close();
    if (name == nullptr) return kErrorInvalidParameter;
    std::unique_ptr<DeviceState> state = NewState();
    if (!state) return kErrorNotEnoughMemory;
    state->event.Reset(OpenEventW(SYNCHRONIZE, FALSE, name));
    if (!state->event.IsValid()) return GetLastError();
    m_pState = std::move(state);
    return kErrorSuccess;
}

bool CNamedEvent::IsOpen() const { return m_pState != nullptr; }
void CNamedEvent::Close() { m_pState.reset(); }

uint32_t CNamedEvent::Wait(uint32_t timeoutMs) {
    if (!m_pState) return kErrorInvalidHandle;
    switch (WaitForSingleObject(m_pState->event.Get(), timeoutMs)) {
        case WAIT_OBJECT_0:
            return kErrorSuccess;
        case WAIT_TIMEOUT:
            return kErrorWaitTimeout;
        case WAIT_FAILED:
            return GetLastError();
        default:
            return kErrorGenFailure;
    }
}

}  // namespace os

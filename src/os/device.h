// Kernel devices and events opened by name: synchronous control requests,
// and overlapped control, reads and writes with a time limit. On Windows
// these are the real calls; the POSIX backend forwards them to the simulated
// server (see os/simulator.h). Every result is a Windows error code.
#pragma once

#include <cstdint>
#include <memory>

namespace os {

constexpr uint32_t WIN_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t WIN_ERROR_BUSY = 170;
constexpr uint32_t WIN_ERROR_SEMAPHORE_TIMEOUT = 121;
constexpr uint32_t WIN_ERROR_WAIT_TIMEOUT = 258;
constexpr uint32_t WIN_ERROR_OPERATION_ABORTED = 995;
// A cancelled request the driver did not give back in time.
constexpr uint32_t WIN_ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t WIN_ERROR_IO_PENDING = 997;

constexpr uint32_t WIN_INFINITE = 0xFFFFFFFF;

struct DeviceState;  // the backend's own

// A device handle opened for synchronous requests (CreateFileW with read and
// write access, shared read and write, OPEN_EXISTING, normal attributes).
class CDevice {
public:
    CDevice();
    ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // Opens "\\.\Global\Name"; closes what was open first. 0 or the error.
    uint32_t Open(const wchar_t* name);
    bool IsOpen() const;
    void Close();

    // DeviceIoControl without OVERLAPPED. *returned gets the bytes written to
    // out (0 on failure). A driver that hands out shared memory writes its
    // addresses into out, mapped into this process.
    uint32_t Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned);

private:
    std::unique_ptr<DeviceState> m_pState;
};

// A device opened for overlapped I/O together with its manual-reset event:
// one request at a time, each complete (or cancelled and collected) before
// the call returns, so the object is reusable at once.
//
// Every request is waited for up to its time limit (WIN_INFINITE: no timed
// wait); when that runs out the I/O is cancelled and the cancelled request
// is waited for up to the cancel limit given at Open. A driver that does not
// give it back by then has wedged the device: that request and every later
// one fail with WIN_ERROR_IO_INCOMPLETE, and the memory the driver may still
// write into stays allocated for good.
class COverlappedDevice {
public:
    COverlappedDevice();
    ~COverlappedDevice();
    COverlappedDevice(const COverlappedDevice&) = delete;
    COverlappedDevice& operator=(const COverlappedDevice&) = delete;

    // Creates the event (manual reset, not signalled), then opens the device
    // with FILE_FLAG_OVERLAPPED. On failure nothing stays open; the result is
    // the error of the step that failed.
    uint32_t Open(const wchar_t* name, uint32_t cancelTimeoutMs);
    bool IsOpen() const;
    void Close();

    // Resets the event and issues the control. 0 or the error (995 for a
    // cancelled one); *returned as for CDevice::Control.
    uint32_t Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t timeoutMs,
                     uint32_t* returned);

    // Resets the event and starts the transfer. 0 or the error (995 for a
    // cancelled one). *transferred gets the byte count.
    uint32_t Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* transferred);
    uint32_t Write(const void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* transferred);

private:
    std::unique_ptr<DeviceState> m_pState;
};

// An existing named event opened with SYNCHRONIZE access only.
class CNamedEvent {
public:
    CNamedEvent();
    ~CNamedEvent();
    CNamedEvent(const CNamedEvent&) = delete;
    CNamedEvent& operator=(const CNamedEvent&) = delete;

    // "Global\Name". 0 or the error.
    uint32_t Open(const wchar_t* name);
    bool IsOpen() const;
    void Close();

    // WaitForSingleObject: 0 when signalled, WIN_ERROR_WAIT_TIMEOUT when the time
    // ran out, another error otherwise. Time passes on the port's clock.
    uint32_t Wait(uint32_t timeoutMs);

private:
    std::unique_ptr<DeviceState> m_pState;
};

}  // namespace os

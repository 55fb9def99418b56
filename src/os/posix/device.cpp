// Devices and events of the simulated server. Every wait is a poll on the
// port's clock, so a virtual clock lets time-outs pass at once.
#include "os/device.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/posix/convert.h"
#include "os/posix/shared_regions.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {

struct DeviceState {
    uint64_t handle = 0;
    uint64_t connection = 0;  // the connection the handle belongs to
    // Overlapped devices: how long a cancelled request may take to come
    // back, and whether one never did.
    uint32_t cancelTimeoutMs = WIN_INFINITE;
    bool wedged = false;
    // Packets the server handed over with a write, for the next reads.
    std::deque<std::vector<uint8_t>> received;
};

namespace {

using simwire::Op;

constexpr uint32_t POLL_MS = 10;

uint32_t OpenHandle(Op op, const wchar_t* name, bool overlapped, std::unique_ptr<DeviceState>* state) {
    if (name == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = posix::SimRequest(op);
    request.Text(posix::ToUtf8(name));
    if (op == Op::OpenDevice) request.U8(overlapped ? 1 : 0);
    uint32_t error = 0;
    uint64_t handle = 0;
    uint64_t connection = 0;
    posix::SimResult result = posix::SimTransact(
        request, 0,
        [&](simwire::CWireReader& reply) {
            error = reply.U32();
            handle = reply.U64();
            return true;
        },
        &connection);
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_FILE_NOT_FOUND);
    if (error != 0) return error;
    std::unique_ptr<DeviceState> opened(new (std::nothrow) DeviceState);
    if (!opened) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    opened->handle = handle;
    opened->connection = connection;
    *state = std::move(opened);
    return WIN_ERROR_SUCCESS;
}

// Runs in destructors: throws nothing.
void CloseHandle(std::unique_ptr<DeviceState>* state) noexcept {
    if (!*state) return;
    std::vector<std::string> unmap;
    try {
        simwire::CWireWriter request = posix::SimRequest(Op::CloseHandle);
        request.U64((*state)->handle);
        posix::SimTransact(request, (*state)->connection, [&](simwire::CWireReader& reply) {
            reply.U32();
            uint32_t count = reply.U32();
            for (uint32_t i = 0; i < count && reply.Ok(); ++i) unmap.push_back(reply.Text());
            return true;
        });
    } catch (...) {
        // Out of memory: the server keeps the handle until the connection
        // ends, as a process that dies leaves its handles to the system.
    }
    // The handle is gone whatever the answer: a lost server closed it too.
    state->reset();
    for (const std::string& path : unmap) posix::UnmapSharedRegion(path);
}

// Writes the address of each fixup's place in its region into the output
// record, where the record is long enough to hold it.
uint32_t ApplyFixups(const std::vector<simwire::Fixup>& fixups, uint8_t* out, uint32_t returned) {
    for (const simwire::Fixup& fixup : fixups) {
        uint32_t error = 0;
        uint8_t* base = posix::MapSharedRegion(fixup.regionPath, fixup.regionSize, &error);
        if (base == nullptr) return error;
        if (static_cast<uint64_t>(fixup.recordOffset) + 8 > returned) continue;
        uint64_t address = reinterpret_cast<uintptr_t>(base + fixup.regionOffset);
        std::memcpy(out + fixup.recordOffset, &address, sizeof address);
    }
    return WIN_ERROR_SUCCESS;
}

uint32_t Control(const DeviceState* state, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if (state == nullptr) return WIN_ERROR_INVALID_HANDLE;
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0)) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = posix::SimRequest(Op::Control);
    request.U64(state->handle);
    request.U32(code);
    request.Bytes(in, inSize);
    request.U32(outSize);
    if (simwire::IsDirectControl(code) && outSize != 0) request.Bytes(out, outSize);
    uint32_t error = 0;
    std::vector<uint8_t> data;
    std::vector<simwire::Fixup> fixups;
    bool inAnswered = false;
    std::vector<uint8_t> inAfter;
    posix::SimResult result = posix::SimTransact(request, state->connection, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        data = reply.Bytes();
        uint32_t count = reply.U32();
        for (uint32_t i = 0; i < count && reply.Ok(); ++i) {
            simwire::Fixup fixup = reply.Fix();
            // An address outside its region would point into foreign memory.
            if (fixup.regionOffset >= fixup.regionSize) return false;
            fixups.push_back(std::move(fixup));
        }
        if (reply.Ok() && !reply.AtEnd()) {
            inAfter = reply.Bytes();
            inAnswered = true;
            if (inAfter.size() != inSize) return false;
        }
        return data.size() <= outSize;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_GEN_FAILURE);
    // DeviceIoControl's input buffer is not read-only either: the driver
    // answered in it.
    if (inAnswered && inSize != 0) std::memcpy(const_cast<void*>(in), inAfter.data(), inSize);
    uint32_t size = static_cast<uint32_t>(data.size());
    if (size > 0) std::memcpy(out, data.data(), size);
    if (error != 0) return error;
    uint32_t mapError = ApplyFixups(fixups, static_cast<uint8_t*>(out), size);
    if (mapError != 0) return mapError;
    if (returned != nullptr) *returned = size;
    return WIN_ERROR_SUCCESS;
}

// Asks every 10 ms of the port's clock until the answer is no longer
// "pending" (true, *error its error) or the time is up (false). A failed
// transaction ends the poll with its error.
template <typename Ask>
bool Poll(uint32_t timeoutMs, Ask ask, uint32_t* error) {
    uint32_t start = GetTickCount();
    for (;;) {
        bool pending = false;
        posix::SimResult result = ask(&pending, error);
        if (result != posix::SimResult::Ok) {
            *error = posix::SimFailure(result, WIN_ERROR_GEN_FAILURE);
            return true;
        }
        if (!pending) return true;
        uint32_t waited = GetTickCount() - start;
        if (timeoutMs != WIN_INFINITE && waited >= timeoutMs) return false;
        uint32_t step = POLL_MS;
        if (timeoutMs != WIN_INFINITE) step = std::min(step, timeoutMs - waited);
        Clock().Sleep(step);
    }
}

// Cancels the handle's request and waits, up to the cancel limit, until the
// driver let it go (995); one that keeps it wedges the device.
uint32_t Cancel(DeviceState& state) {
    uint32_t error = 0;
    bool answered = Poll(
        state.cancelTimeoutMs,
        [&](bool* pending, uint32_t* status) {
            simwire::CWireWriter request = posix::SimRequest(Op::Cancel);
            request.U64(state.handle);
            return posix::SimTransact(request, state.connection, [&](simwire::CWireReader& reply) {
                *pending = reply.U32() == simwire::STILL_PENDING;
                *status = WIN_ERROR_OPERATION_ABORTED;
                return true;
            });
        },
        &error);
    if (answered) return error;
    state.wedged = true;
    return WIN_ERROR_IO_INCOMPLETE;
}

// An overlapped request: asked until the driver completes it, cancelled when
// its time limit runs out.
template <typename Ask>
uint32_t Request(DeviceState& state, uint32_t timeoutMs, Ask ask) {
    if (state.wedged) return WIN_ERROR_IO_INCOMPLETE;
    uint32_t error = 0;
    return Poll(timeoutMs, ask, &error) ? error : Cancel(state);
}

}  // namespace

CDevice::CDevice() = default;
CDevice::~CDevice() { Close(); }

uint32_t CDevice::Open(const wchar_t* name) {
    Close();
    return OpenHandle(Op::OpenDevice, name, false, &m_pState);
}

bool CDevice::IsOpen() const { return m_pState != nullptr; }
void CDevice::Close() { CloseHandle(&m_pState); }

uint32_t CDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                          uint32_t* returned) {
    return os::Control(m_pState.get(), code, in, inSize, out, outSize, returned);
}

COverlappedDevice::COverlappedDevice() = default;
COverlappedDevice::~COverlappedDevice() { Close(); }

uint32_t COverlappedDevice::Open(const wchar_t* name, uint32_t cancelTimeoutMs) {
    Close();
    uint32_t error = OpenHandle(Op::OpenDevice, name, true, &m_pState);
    if (error == 0) m_pState->cancelTimeoutMs = cancelTimeoutMs;
    return error;
}

bool COverlappedDevice::IsOpen() const { return m_pState != nullptr; }
void COverlappedDevice::Close() { CloseHandle(&m_pState); }

uint32_t COverlappedDevice::Control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t timeoutMs, uint32_t* returned) {
    if (returned != nullptr) *returned = 0;
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    const DeviceState* state = m_pState.get();
    return Request(*m_pState, timeoutMs, [&](bool* pending, uint32_t* error) {
        *error = os::Control(state, code, in, inSize, out, outSize, returned);
        *pending = *error == simwire::STILL_PENDING;
        return posix::SimResult::Ok;
    });
}

uint32_t COverlappedDevice::Read(void* buffer, uint32_t capacity, uint32_t timeoutMs, uint32_t* transferred) {
    if (transferred != nullptr) *transferred = 0;
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (buffer == nullptr && capacity != 0) return WIN_ERROR_INVALID_PARAMETER;
    DeviceState& state = *m_pState;
    if (state.wedged) return WIN_ERROR_IO_INCOMPLETE;
    if (!state.received.empty()) {
        // As the server does: a short buffer gets the start of the packet.
        std::vector<uint8_t> packet = std::move(state.received.front());
        state.received.pop_front();
        uint32_t count = static_cast<uint32_t>(std::min<size_t>(packet.size(), capacity));
        if (count != 0) std::memcpy(buffer, packet.data(), count);
        if (transferred != nullptr) *transferred = count;
        return packet.size() > capacity ? WIN_ERROR_MORE_DATA : WIN_ERROR_SUCCESS;
    }
    uint32_t count = 0;
    uint32_t error = Request(state, timeoutMs, [&](bool* pending, uint32_t* status) {
        simwire::CWireWriter request = posix::SimRequest(Op::Read);
        request.U64(state.handle);
        request.U32(capacity);
        return posix::SimTransact(request, state.connection, [&](simwire::CWireReader& reply) {
            *status = reply.U32();
            *pending = reply.U8() != 0;
            std::vector<uint8_t> data = reply.Bytes();
            if (data.size() > capacity) return false;
            if (!*pending && !data.empty()) std::memcpy(buffer, data.data(), data.size());
            count = *pending ? 0 : static_cast<uint32_t>(data.size());
            return true;
        });
    });
    if (transferred != nullptr) *transferred = count;
    return error;
}

uint32_t COverlappedDevice::Write(const void* buffer, uint32_t size, uint32_t timeoutMs, uint32_t* transferred) {
    if (transferred != nullptr) *transferred = 0;
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (buffer == nullptr && size != 0) return WIN_ERROR_INVALID_PARAMETER;
    DeviceState& state = *m_pState;
    uint32_t count = 0;
    uint32_t error = Request(state, timeoutMs, [&](bool* pending, uint32_t* status) {
        simwire::CWireWriter request = posix::SimRequest(Op::Write);
        request.U64(state.handle);
        request.Bytes(buffer, size);
        return posix::SimTransact(request, state.connection, [&](simwire::CWireReader& reply) {
            *status = reply.U32();
            *pending = reply.U8() != 0;
            uint32_t written = reply.U32();
            if (written > size) return false;
            count = *pending ? 0 : written;
            uint32_t packets = reply.U32();
            for (uint32_t i = 0; i < packets && reply.Ok(); ++i) state.received.push_back(reply.Bytes());
            return reply.Ok();
        });
    });
    if (transferred != nullptr) *transferred = count;
    return error;
}

CNamedEvent::CNamedEvent() = default;
CNamedEvent::~CNamedEvent() { Close(); }

uint32_t CNamedEvent::Open(const wchar_t* name) {
    Close();
    return OpenHandle(Op::OpenEvent, name, false, &m_pState);
}

bool CNamedEvent::IsOpen() const { return m_pState != nullptr; }
void CNamedEvent::Close() { CloseHandle(&m_pState); }

uint32_t CNamedEvent::Wait(uint32_t timeoutMs) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    const DeviceState& state = *m_pState;
    uint32_t error = 0;
    bool answered = Poll(
        timeoutMs,
        [&](bool* pending, uint32_t* status) {
            simwire::CWireWriter request = posix::SimRequest(Op::WaitEvent);
            request.U64(state.handle);
            return posix::SimTransact(request, state.connection, [&](simwire::CWireReader& reply) {
                *status = reply.U32();
                // Not yet signalled counts as pending; an error ends the wait.
                *pending = reply.U8() == 0 && *status == 0;
                return true;
            });
        },
        &error);
    return answered ? error : WIN_ERROR_WAIT_TIMEOUT;
}

}  // namespace os

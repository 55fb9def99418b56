// The simulated machine's services, addressed by name: the manager handle
// is local, a service handle remembers its service's name, and the database
// lock is the server's, held by this process's connection.
#include "os/services.h"

#include <string>

#include "os/posix/convert.h"
#include "os/posix/machine_name.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {

// Per-handle state: manager is true only for a handle opened by OpenManager, whose name stays
// empty, while a service handle keeps the UTF-8 name it sends with every request.
struct ServiceHandleState {
    bool manager = false;
    std::string name;
};

// Held by a CServiceDatabaseLock; a connection of 0 makes Release send nothing to the server.
struct ServiceLockState {
    uint64_t lock = 0;        // the server's number; 0: granted without a server
    uint64_t connection = 0;  // the connection that holds it
};

namespace {

using simwire::Op;

// Returned by OpenManager for any machine that IsLocalMachine does not accept.
constexpr uint32_t WIN_ERROR_RPC_SERVER_UNAVAILABLE = 1722;

// Sends op with the name and reads an error code, plus a second number for QueryService and
// StopService. Without a server every service reads as missing.
uint32_t Ask(Op op, const std::string& name, uint32_t* value) {
    simwire::CWireWriter request = posix::SimRequest(op);
    request.Text(name);
    uint32_t error = 0;
    // The reply layout depends on the operation: reading a second number for other operations
    // would fail the reader, and the transaction would count as lost.
    bool withValue = op == Op::QueryService || op == Op::StopService;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        uint32_t number = withValue ? reply.U32() : 0;
        if (value != nullptr) *value = number;
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_SERVICE_DOES_NOT_EXIST);
    return error;
}

// Uses nothrow new so that running out of memory becomes an error code; *state is replaced only on
// success.
uint32_t NewState(bool manager, const std::string& name, std::unique_ptr<ServiceHandleState>* state) {
    std::unique_ptr<ServiceHandleState> made(new (std::nothrow) ServiceHandleState);
    if (!made) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    made->manager = manager;
    made->name = name;
    *state = std::move(made);
    return WIN_ERROR_SUCCESS;
}

}  // namespace

CServiceHandle::CServiceHandle() = default;
CServiceHandle::~CServiceHandle() = default;

bool CServiceHandle::IsOpen() const { return m_pState != nullptr; }

// Only local state is dropped; a service handle holds nothing on the server but its name.
uint32_t CServiceHandle::Close() {
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

uint32_t CServiceHandle::OpenManager() { return OpenManager(nullptr); }

uint32_t CServiceHandle::OpenManager(const wchar_t* machine) {
    // Closing first means a failed open leaves the handle closed rather than still holding its
    // previous state.
    Close();
    if (!posix::IsLocalMachine(machine)) return WIN_ERROR_RPC_SERVER_UNAVAILABLE;
    // A manager handle carries no server state, so opening one needs no server.
    return NewState(true, std::string(), &m_pState);
}

uint32_t CServiceHandle::OpenService(const CServiceHandle& manager, const wchar_t* name) {
    if (!manager.m_pState || !manager.m_pState->manager) {
        Close();
        return WIN_ERROR_INVALID_HANDLE;
    }
    Close();
    if (name == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    std::string narrow = posix::ToUtf8(name);
    // The server only confirms that the service exists; later calls address it again by name.
    uint32_t error = Ask(Op::OpenService, narrow, nullptr);
    if (error != 0) return error;
    return NewState(false, narrow, &m_pState);
}

uint32_t CServiceHandle::QueryState(uint32_t* state) {
    // Manager handles are refused because only a service handle carries a name.
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    uint32_t value = 0;
    uint32_t error = Ask(Op::QueryService, m_pState->name, &value);
    // On error *state keeps its old value.
    if (error == 0 && state != nullptr) *state = value;
    return error;
}

uint32_t CServiceHandle::QueryImagePath(std::wstring* imagePath) {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    simwire::CWireWriter request = posix::SimRequest(Op::QueryServiceConfig);
    request.Text(m_pState->name);
    uint32_t error = 0;
    std::string path;
    // The reply always carries a path after the error code, because parse reads both and a reply
    // with fields missing counts as lost.
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        path = reply.Text();
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_SERVICE_DOES_NOT_EXIST);
    if (error == 0 && imagePath != nullptr) *imagePath = posix::FromUtf8(path);
    return error;
}

uint32_t CServiceHandle::Delete() {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    // The handle stays open and keeps the name after the request.
    return Ask(Op::DeleteService, m_pState->name, nullptr);
}

uint32_t CServiceHandle::CreateKernelDriver(const wchar_t* name, const wchar_t* displayName, const wchar_t* imagePath,
                                            CServiceHandle* service) {
    // Must be called on a manager handle; the new service handle is returned through service.
    if (!m_pState || !m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    if (name == nullptr || imagePath == nullptr || service == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = posix::SimRequest(Op::CreateService);
    std::string narrow = posix::ToUtf8(name);
    request.Text(narrow);
    request.Text(posix::ToUtf8(displayName));
    request.Text(posix::ToUtf8(imagePath));
    uint32_t error = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        return true;
    });
    // Without a server there is no service database to write into.
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_ACCESS_DENIED);
    if (error != 0) return error;
    // On every earlier failure *service keeps whatever state it had.
    return NewState(false, narrow, &service->m_pState);
}

uint32_t CServiceHandle::Start() {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    return Ask(Op::StartService, m_pState->name, nullptr);
}

uint32_t CServiceHandle::Stop(uint32_t* state) {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    uint32_t value = 0;
    uint32_t error = Ask(Op::StopService, m_pState->name, &value);
    // The state is passed on whenever the server reported a non-zero one, even with an error, so a
    // failed stop can still tell where the service stands.
    if (state != nullptr && value != 0) *state = value;
    return error;
}

CServiceDatabaseLock::CServiceDatabaseLock() = default;

// Release builds a request and may throw, so the destructor catches rather than let the exception
// escape.
CServiceDatabaseLock::~CServiceDatabaseLock() {
    try {
        Release();
    } catch (...) {
        // Out of memory: the server keeps the lock until the connection ends.
        m_pState.reset();
    }
}

bool CServiceDatabaseLock::IsHeld() const { return m_pState != nullptr; }

uint32_t CServiceDatabaseLock::Acquire(const CServiceHandle& manager) {
    if (!manager.m_pState || !manager.m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    // A lock that is already held is released first; if that fails, the old lock stays held and
    // nothing new is requested.
    uint32_t released = Release();
    if (released != 0) return released;
    std::unique_ptr<ServiceLockState> state(new (std::nothrow) ServiceLockState);
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    uint32_t error = 0;
    // The granting connection is recorded so that Release later unlocks on that same connection
    // only.
    posix::SimResult result = posix::SimTransact(
        posix::SimRequest(Op::LockServices), 0,
        [&](simwire::CWireReader& reply) {
            error = reply.U32();
            state->lock = reply.U64();
            return true;
        },
        &state->connection);
    // Without a server nobody else can hold the lock.
    if (result == posix::SimResult::NoServer) {
        // A connection of 0 makes Release skip the server for this lock.
        state->lock = 0;
        state->connection = 0;
    } else if (result != posix::SimResult::Ok) {
        // A lost reply gives WIN_ERROR_GEN_FAILURE.
        return posix::SimFailure(result, 0);
    } else if (error != 0) {
        return error;
    }
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

uint32_t CServiceDatabaseLock::Release() {
    if (!m_pState) return WIN_ERROR_SUCCESS;
    if (m_pState->connection != 0) {
        simwire::CWireWriter request = posix::SimRequest(Op::UnlockServices);
        request.U64(m_pState->lock);
        uint32_t error = 0;
        // Passing the recorded connection makes a reconnected client answer StaleHandle rather
        // than send the unlock on a connection that never held the lock.
        posix::SimResult result = posix::SimTransact(request, m_pState->connection, [&](simwire::CWireReader& reply) {
            error = reply.U32();
            return true;
        });
        // A connection that is gone, or was dropped just now, took its lock
        // with it.
        if (result == posix::SimResult::Ok && error != 0) return error;
    }
    // Reached after a transport failure too, because the lock went with its connection.
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

}  // namespace os

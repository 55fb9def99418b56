/*
 * Wraps service control manager handles and the service database lock. CServiceHandle keeps either
 * a manager handle or a service handle in a ServiceHandleState, and the operations check its
 * manager flag: creating a service and locking need a manager, while querying, starting, stopping
 * and deleting need a service. A manager comes from OpenManager, and OpenService or
 * CreateKernelDriver then yield service handles from it. CServiceDatabaseLock holds the lock from
 * LockServiceDatabase and releases it when destroyed.
 */
#include "os/services.h"

#include <vector>

#include "os/process.h"
#include "os/win32/setup_api.h"

namespace os {

struct ServiceHandleState {
    SC_HANDLE handle = nullptr;
    bool manager = false;
    ~ServiceHandleState() {
        if (handle != nullptr) CloseServiceHandle(handle);
    }
};

struct ServiceLockState {
    SC_LOCK lock = nullptr;
    ~ServiceLockState() {
        if (lock != nullptr) UnlockServiceDatabase(lock);
    }
};

namespace {

// Called with the result of an open or create call, so for a null handle GetLastError still holds
// that call's error, because nothing runs in between.
uint32_t Adopt(SC_HANDLE handle, bool manager, std::unique_ptr<ServiceHandleState>* state) {
    if (handle == nullptr) return GetLastError();
    std::unique_ptr<ServiceHandleState> opened(new (std::nothrow) ServiceHandleState);
    if (!opened) {
        CloseServiceHandle(handle);
        return WIN_ERROR_NOT_ENOUGH_MEMORY;
    }
    opened->handle = handle;
    opened->manager = manager;
    *state = std::move(opened);
    return WIN_ERROR_SUCCESS;
}

}  // namespace

CServiceHandle::CServiceHandle() = default;
CServiceHandle::~CServiceHandle() = default;

bool CServiceHandle::IsOpen() const { return m_pState != nullptr; }

uint32_t CServiceHandle::Close() {
    if (!m_pState) return WIN_ERROR_SUCCESS;
    if (!CloseServiceHandle(m_pState->handle)) return GetLastError();
    m_pState->handle = nullptr;
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

uint32_t CServiceHandle::OpenManager() { return OpenManager(nullptr); }

// Releases any held handle first, so a failed open leaves the object closed; an empty machine name
// means the local machine.
uint32_t CServiceHandle::OpenManager(const wchar_t* machine) {
    Close();
    m_pState.reset();
    const wchar_t* name = machine != nullptr && *machine != L'\0' ? machine : nullptr;
    return Adopt(OpenSCManagerW(name, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS), true, &m_pState);
}

// The manager's raw handle is read before this object is closed. An argument that is not a manager
// also leaves this object closed.
uint32_t CServiceHandle::OpenService(const CServiceHandle& manager, const wchar_t* name) {
    if (!manager.m_pState || !manager.m_pState->manager) {
        Close();
        m_pState.reset();
        return WIN_ERROR_INVALID_HANDLE;
    }
    SC_HANDLE managerHandle = manager.m_pState->handle;
    Close();
    m_pState.reset();
    if (name == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    return Adopt(OpenServiceW(managerHandle, name, SERVICE_ALL_ACCESS), false, &m_pState);
}

uint32_t CServiceHandle::QueryState(uint32_t* state) {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    SERVICE_STATUS status;
    ZeroMemory(&status, sizeof status);
    if (!QueryServiceStatus(m_pState->handle, &status)) return GetLastError();
    if (state != nullptr) *state = status.dwCurrentState;
    return WIN_ERROR_SUCCESS;
}

// Asks once with no buffer to learn the size, then reads the record and its strings into a buffer
// rounded up to whole DWORDs: 37 bytes needed gives (37 + 3) / 4 = 10 DWORDs, which is 40 bytes.
uint32_t CServiceHandle::QueryImagePath(std::wstring* imagePath) {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    DWORD needed = 0;
    QueryServiceConfigW(m_pState->handle, nullptr, 0, &needed);
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    // A DWORD-aligned buffer for the record and its strings.
    std::vector<DWORD> buffer((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(m_pState->handle, config, static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &needed)) {
        return GetLastError();
    }
    if (imagePath != nullptr) *imagePath = config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"";
    return WIN_ERROR_SUCCESS;
}

// Marks the service for deletion; this handle stays open and still has to be closed.
uint32_t CServiceHandle::Delete() {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    return DeleteService(m_pState->handle) ? WIN_ERROR_SUCCESS : GetLastError();
}

// Called on a manager. Registers a demand-start kernel driver with normal error control and no
// group, dependencies or account, then hands the new handle to *service. service must differ from
// this, and its old handle is given up only after creation succeeds.
uint32_t CServiceHandle::CreateKernelDriver(const wchar_t* name, const wchar_t* displayName, const wchar_t* imagePath,
                                            CServiceHandle* service) {
    if (!m_pState || !m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    if (name == nullptr || imagePath == nullptr || service == nullptr || service == this)
        return WIN_ERROR_INVALID_PARAMETER;
    SC_HANDLE created = CreateServiceW(m_pState->handle, name, displayName, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, imagePath, nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
    if (created == nullptr) return GetLastError();
    service->Close();
    service->m_pState.reset();
    return Adopt(created, false, &service->m_pState);
}

uint32_t CServiceHandle::Start() {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    return StartServiceW(m_pState->handle, 0, nullptr) ? WIN_ERROR_SUCCESS : GetLastError();
}

uint32_t CServiceHandle::Stop(uint32_t* state) {
    if (!m_pState || m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    SERVICE_STATUS status;
    ZeroMemory(&status, sizeof status);
    BOOL done = ControlService(m_pState->handle, SERVICE_CONTROL_STOP, &status);
    uint32_t error = done ? WIN_ERROR_SUCCESS : GetLastError();
    // Some refusals report the status too; a zero state means none came.
    if (state != nullptr && status.dwCurrentState != 0) *state = status.dwCurrentState;
    return error;
}

CServiceDatabaseLock::CServiceDatabaseLock() = default;
CServiceDatabaseLock::~CServiceDatabaseLock() = default;

bool CServiceDatabaseLock::IsHeld() const { return m_pState != nullptr; }

// First releases a lock this object already holds; if that fails, the error is returned and the
// old lock kept. The holder is allocated before locking, so an allocation failure cannot strand a
// lock, and a failed LockServiceDatabase leaves the object unlocked.
uint32_t CServiceDatabaseLock::Acquire(const CServiceHandle& manager) {
    if (!manager.m_pState || !manager.m_pState->manager) return WIN_ERROR_INVALID_HANDLE;
    uint32_t released = Release();
    if (released != 0) return released;
    std::unique_ptr<ServiceLockState> state(new (std::nothrow) ServiceLockState);
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    state->lock = LockServiceDatabase(manager.m_pState->handle);
    if (state->lock == nullptr) return GetLastError();
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

// As with handles, a failed unlock returns the error and the lock stays held.
uint32_t CServiceDatabaseLock::Release() {
    if (!m_pState) return WIN_ERROR_SUCCESS;
    if (!UnlockServiceDatabase(m_pState->lock)) return GetLastError();
    m_pState->lock = nullptr;
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

}  // namespace os

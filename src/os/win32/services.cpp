#include "os/services.h"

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

namespace {

uint32_t Adopt(SC_HANDLE handle, bool manager, std::unique_ptr<ServiceHandleState>* state) {
    if (handle == nullptr) return GetLastError();
    std::unique_ptr<ServiceHandleState> opened(new (std::nothrow) ServiceHandleState);
    if (!opened) {
        CloseServiceHandle(handle);
        return kErrorNotEnoughMemory;
    }
    opened->handle = handle;
    opened->manager = manager;
    *state = std::move(opened);
    return kErrorSuccess;
}

}  // namespace

CServiceHandle::CServiceHandle() = default;
CServiceHandle::~CServiceHandle() = default;

bool CServiceHandle::IsOpen() const { return m_pState != nullptr; }
void CServiceHandle::Close() { m_pState.reset(); }

uint32_t CServiceHandle::OpenManager() {
    Close();
    return Adopt(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), true, &m_pState);
}

uint32_t CServiceHandle::OpenService(const CServiceHandle& manager, const wchar_t* name) {
    Close();
    if (!manager.m_pState || !manager.m_pState->manager) return kErrorInvalidHandle;
    if (name == nullptr) return kErrorInvalidParameter;
    return Adopt(OpenServiceW(manager.m_pState->handle, name, SERVICE_ALL_ACCESS), false, &m_pState);
}

uint32_t CServiceHandle::QueryState(uint32_t* state) {
    if (!m_pState || m_pState->manager) return kErrorInvalidHandle;
    SERVICE_STATUS status;
    ZeroMemory(&status, sizeof status);
    if (!QueryServiceStatus(m_pState->handle, &status)) return GetLastError();
    if (state != nullptr) *state = status.dwCurrentState;
    return kErrorSuccess;
}

uint32_t CServiceHandle::Delete() {
    if (!m_pState || m_pState->manager) return kErrorInvalidHandle;
    return DeleteService(m_pState->handle) ? kErrorSuccess : GetLastError();
}

}  // namespace os

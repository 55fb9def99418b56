// The service control manager: what removing a device driver needs of it.
// Windows: the real one; POSIX: the simulated server's.
#pragma once

#include <cstdint>
#include <memory>

namespace os {

constexpr uint32_t kErrorServiceDoesNotExist = 1060;
constexpr uint32_t kErrorServiceMarkedForDelete = 1072;

constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceRunning = 4;

struct ServiceHandleState;  // the backend's own

// A service control manager or service handle (CloseServiceHandle).
class CServiceHandle {
public:
    CServiceHandle();
    ~CServiceHandle();
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    bool IsOpen() const;
    void Close();

    // The local manager with all access. 0 or the error.
    uint32_t OpenManager();
    // A service of an open manager, all access. 0 or the error.
    uint32_t OpenService(const CServiceHandle& manager, const wchar_t* name);
    // QueryServiceStatus: the current state (kServiceStopped, ...).
    uint32_t QueryState(uint32_t* state);
    // Marks the service for deletion. 0 or the error.
    uint32_t Delete();

private:
    std::unique_ptr<ServiceHandleState> m_pState;
};

}  // namespace os

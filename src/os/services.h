// The service control manager: managers, services, the database lock.
// Windows: the real one; POSIX: the simulated server's. Results are Windows
// error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace os {

constexpr uint32_t WIN_ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr uint32_t WIN_ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t WIN_ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t WIN_ERROR_SERVICE_MARKED_FOR_DELETE = 1072;

constexpr uint32_t WIN_SERVICE_STOPPED = 1;
constexpr uint32_t WIN_SERVICE_START_PENDING = 2;
constexpr uint32_t WIN_SERVICE_STOP_PENDING = 3;
constexpr uint32_t WIN_SERVICE_RUNNING = 4;

struct ServiceHandleState;  // the backend's own
class CServiceDatabaseLock;

// A service control manager or service handle (CloseServiceHandle).
class CServiceHandle {
public:
    CServiceHandle();
    ~CServiceHandle();
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    bool IsOpen() const;
    // CloseServiceHandle; 0 or the error (the handle stays when it fails).
    // Not open: 0.
    uint32_t Close();

    // The local manager with all access. 0 or the error.
    uint32_t OpenManager();
    // A machine's manager (empty or null: this one), active database,
    // SC_MANAGER_ALL_ACCESS.
    uint32_t OpenManager(const wchar_t* machine);
    // A service of an open manager, all access. 0 or the error.
    uint32_t OpenService(const CServiceHandle& manager, const wchar_t* name);
    // QueryServiceStatus: the current state (WIN_SERVICE_STOPPED, ...).
    uint32_t QueryState(uint32_t* state);
    // QueryServiceConfigW: the image path the service was registered with.
    uint32_t QueryImagePath(std::wstring* imagePath);
    // Marks the service for deletion. 0 or the error.
    uint32_t Delete();

    // CreateServiceW on an open manager: all access, a kernel driver started
    // on demand, normal error control, no load order group, tag or
    // dependencies, the default account. The new service becomes *service.
    uint32_t CreateKernelDriver(const wchar_t* name, const wchar_t* displayName, const wchar_t* imagePath,
                                CServiceHandle* service);
    // StartServiceW without arguments.
    uint32_t Start();
    // ControlService(SERVICE_CONTROL_STOP); *state gets the state it reports.
    uint32_t Stop(uint32_t* state);

private:
    friend class CServiceDatabaseLock;  // locks the manager's database
    std::unique_ptr<ServiceHandleState> m_pState;
};

struct ServiceLockState;  // the backend's own

// The service database lock of an open manager (LockServiceDatabase).
class CServiceDatabaseLock {
public:
    CServiceDatabaseLock();
    ~CServiceDatabaseLock();
    CServiceDatabaseLock(const CServiceDatabaseLock&) = delete;
    CServiceDatabaseLock& operator=(const CServiceDatabaseLock&) = delete;

    // 0, WIN_ERROR_SERVICE_DATABASE_LOCKED while another process holds it, or
    // another error.
    uint32_t Acquire(const CServiceHandle& manager);
    bool IsHeld() const;
    // UnlockServiceDatabase; 0 or the error (the lock stays when it fails).
    // Not held: 0.
    uint32_t Release();

private:
    std::unique_ptr<ServiceLockState> m_pState;
};

}  // namespace os

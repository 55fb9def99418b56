// A connection to a machine's service control manager, with the service
// database lock that service creation takes.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"
#include "os/services.h"

class CServiceManager {
public:
    // machine: the computer's name; empty means this one.
    explicit CServiceManager(const CWString& machine);
    ~CServiceManager();
    CServiceManager(const CServiceManager&) = delete;
    CServiceManager& operator=(const CServiceManager&) = delete;

    // Opens the manager with all access (a handle open before is closed).
    bool Open();
    // Releases the lock, then closes the handle; each is forgotten only when
    // that step succeeded. Always true.
    bool Close();

    // Takes the service database lock; false while someone else holds it
    // (GetLastError() then says 1055) or on any other error.
    bool LockDatabase();
    bool UnlockDatabase();

    bool IsOpen() const { return m_Handle.IsOpen(); }
    os::CServiceHandle& GetHandle() { return m_Handle; }
    // The error code of the last manager call, 0 when it succeeded.
    uint32_t GetLastError() const { return m_LastError; }

private:
    uint32_t m_LastError = 0;
    os::CServiceHandle m_Handle;
    os::CServiceDatabaseLock m_Lock;
    CWString m_Machine;
};

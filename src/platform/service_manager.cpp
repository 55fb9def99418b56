/*
 * Wraps a service manager handle and the database lock. Each call records its error code in
 * m_LastError, so a caller such as CService::Create can tell a held lock from other failures.
 */
#include "platform/service_manager.h"

CServiceManager::CServiceManager(const CWString& machine) : m_Machine(machine) {}

CServiceManager::~CServiceManager() { Close(); }

bool CServiceManager::Open() {
    // A second Open would otherwise leave the first handle behind.
    if (m_Handle.IsOpen()) Close();
    m_LastError = m_Handle.OpenManager(m_Machine.IsEmpty() ? nullptr : m_Machine.GetBuffer());
    return m_Handle.IsOpen();
}

bool CServiceManager::Close() {
    if (m_Lock.IsHeld()) m_LastError = m_Lock.Release();
    if (m_Handle.IsOpen()) m_LastError = m_Handle.Close();
    return true;
}

bool CServiceManager::LockDatabase() {
    m_LastError = m_Lock.Acquire(m_Handle);
    // A zero code alone is not enough: the lock must also be held afterwards.
    return m_LastError == 0 && m_Lock.IsHeld();
}

bool CServiceManager::UnlockDatabase() {
    m_LastError = m_Lock.Release();
    return m_LastError == 0;
}

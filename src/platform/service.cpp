/*
 * CService drives one named service through the manager connection it owns. Most operations reopen
 * the manager and the service with OpenService and close both with CloseService before returning,
 * so no handle is kept between calls. Start and QueryState instead use m_Service as an earlier
 * OpenService left it. Delete and Disable also reach the service's registry keys through CRegKey
 * on the local machine.
 */
#include "platform/service.h"

#include <string>

#include "os/clock.h"
#include "platform/registry_key.h"

// OpenService opens the manager again, and Open first closes this handle.
CService::CService(const CWString& name) : m_Name(name), m_Manager(CWString()) { m_Manager.Open(); }

CService::~CService() { CloseService(); }

bool CService::OpenService() {
    if (!m_Manager.Open()) return false;
    // The name is checked only after Open, so an empty name still leaves the manager open.
    if (!m_Manager.IsOpen() || m_Name.IsEmpty()) return false;
    return m_Service.OpenService(m_Manager.GetHandle(), m_Name.GetBuffer()) == 0;
}

bool CService::CloseService() {
    m_Service.Close();
    m_Manager.Close();
    return true;
}

bool CService::Create(const CWString& displayName, const CWString& imagePath) {
    if (!m_Manager.Open() || m_Name.IsEmpty() || !m_Manager.IsOpen()) return false;

    bool locked = m_Manager.LockDatabase();
    for (uint32_t retry = 0; !locked && retry < SERVICE_LOCK_RETRIES; ++retry) {
        // Only error 1055 (database locked) is worth waiting for; any other error returns false at
        // once.
        if (m_Manager.GetLastError() != os::WIN_ERROR_SERVICE_DATABASE_LOCKED) return false;
        os::Sleep(SERVICE_LOCK_RETRY_MS);
        locked = m_Manager.LockDatabase();
    }
    if (!locked) return false;

    // Judged by the handle the creation leaves, so none may be open before.
    m_Service.Close();
    const bool created = m_Manager.GetHandle().CreateKernelDriver(m_Name.GetBuffer(), displayName.GetBuffer(),
                                                                  imagePath.GetBuffer(), &m_Service) == 0;
    // The lock is released whether or not the creation succeeded, before the result is looked at.
    m_Manager.UnlockDatabase();
    if (!created || !m_Service.IsOpen()) return false;
    CloseService();
    return true;
}

bool CService::Stop() {
    if (!OpenService()) return false;
    uint32_t state = 0;
    const bool accepted = m_Service.Stop(&state) == 0;
    if (accepted) {
        // A failed query keeps the state seen last.
        QueryState(&state);
        for (uint32_t poll = 0; state != os::WIN_SERVICE_STOPPED && poll < SERVICE_STOP_POLLS; ++poll) {
            os::Sleep(SERVICE_STOP_POLL_MS);
            QueryState(&state);
        }
    }
    CloseService();
    // A service still on its way down after the last poll still runs its
    // file: that is no stop.
    return accepted && state == os::WIN_SERVICE_STOPPED;
}

bool CService::IsRunning() {
    if (!OpenService()) return false;
    uint32_t state = 0;
    // A failed query counts as not running.
    const bool running = QueryState(&state) && state != os::WIN_SERVICE_STOPPED;
    CloseService();
    return running;
}

bool CService::IsRegistered() {
    if (!OpenService()) return false;
    CloseService();
    // The service handle is closed before the key is checked; m_Machine is empty, so this reads
    // the local registry.
    CRegKey key(m_Machine, CWString(SERVICES_KEY_PATH) + m_Name);
    return key.Open();
}

bool CService::GetImagePath(CWString* imagePath) {
    if (!OpenService()) return false;
    std::wstring path;
    const bool queried = m_Service.QueryImagePath(&path) == 0;
    CloseService();
    if (queried) *imagePath = CWString(path.c_str());
    return queried;
}

bool CService::Disable() {
    if (!IsRegistered()) return false;
    CRegKey key(m_Machine, CWString(SERVICES_KEY_PATH) + m_Name);
    return key.SetDword(L"Start", SERVICE_START_DISABLED);
}

bool CService::Delete() {
    // A running service is only disabled: Delete returns Disable's result, and the event-log
    // source stays.
    if (IsRunning()) return Disable();

    bool deleted = true;
    // A service that does not open counts as deleted; only a failed delete call gives false.
    if (OpenService() && m_Service.Delete() != 0) deleted = false;
    CloseService();

    // A source left behind by an earlier installation goes as well.
    CRegKey source(m_Machine, CWString(EVENTLOG_SOURCE_KEY_PATH) + m_Name);
    if (source.Open()) {
        source.Close();
        // The result of the source's deletion does not change the return value.
        source.DeleteKey();
    }
    return deleted;
}

bool CService::Start() { return m_Service.Start() == 0; }

bool CService::QueryState(uint32_t* state) {
    uint32_t current = 0;
    // *state is written only on success.
    if (m_Service.QueryState(&current) != 0) return false;
    *state = current;
    return true;
}

// One service of this machine by name: create, stop, delete, disable and
// state queries, each returning a success flag.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"
#include "os/services.h"
#include "platform/service_manager.h"

// Below HKEY_LOCAL_MACHINE: a service's key (with its "Start" value), and
// the event-log source of the same name.
constexpr const wchar_t* SERVICES_KEY_PATH = L"System\\CurrentControlSet\\Services\\";
constexpr const wchar_t* EVENTLOG_SOURCE_KEY_PATH = L"System\\CurrentControlSet\\Services\\EventLog\\System\\";

// Creation waits for the service database lock while another process holds
// it: up to 60 more attempts, one second apart.
constexpr uint32_t SERVICE_LOCK_RETRIES = 60;
constexpr uint32_t SERVICE_LOCK_RETRY_MS = 1000;
// A stop is followed until the service says it stopped, every 100 ms, for
// at most a minute; one still pending then failed.
constexpr uint32_t SERVICE_STOP_POLL_MS = 100;
constexpr uint32_t SERVICE_STOP_POLLS = 600;
constexpr uint32_t SERVICE_START_DISABLED = 4;

class CService {
public:
    // Opens the local service control manager at once.
    explicit CService(const CWString& name);
    ~CService();
    CService(const CService&) = delete;
    CService& operator=(const CService&) = delete;

    // Opens the manager again and the service with all access.
    bool OpenService();
    // Closes the service, then the manager. Always true.
    bool CloseService();

    // A kernel driver started on demand, created under the database lock.
    bool Create(const CWString& displayName, const CWString& imagePath);
    // A running service cannot go now: it is disabled instead. Otherwise the
    // service is deleted (one that does not exist counts as deleted) and its
    // event-log source removed.
    bool Delete();
    // True when the stop request was accepted and the service stopped
    // within the wait's limit.
    bool Stop();
    // Any state but stopped.
    bool IsRunning();
    // The service opens and its key exists.
    bool IsRegistered();
    // Sets "Start" to disabled, so that it does not start again.
    bool Disable();
    // The image path the service was registered with.
    bool GetImagePath(CWString* imagePath);

    // For a service opened with OpenService: StartServiceW without
    // arguments, and its current state.
    bool Start();
    bool QueryState(uint32_t* state);

private:
    CWString m_Name;
    os::CServiceHandle m_Service;
    CServiceManager m_Manager;
    CWString m_Machine;  // whose registry holds the keys: always this one
};

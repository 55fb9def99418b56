// The Windows machine services beyond plug-and-play: the service control
// manager's requests on the machine's service list (create, start, stop,
// status with pending states, the database lock), the registry, the drive
// types, process privileges and restarts. The service list itself is the
// plug-and-play machine's; a service's registry key
// "System\CurrentControlSet\Services\<name>" comes and goes with it.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/sim_wire.h"
#include "sim/wire/op_table.h"
#include "sim/config/fault_plan.h"
#include "sim/windows/pnp_machine.h"
#include "sim/windows/registry_tree.h"
#include "sim/config/windows_profile.h"

namespace sim {

// The service's key below HKLM.
std::string ServiceKeyPath(const std::string& name);

class CWindowsServices {
public:
    // windowsDirectory: native path of the machine's Windows directory.
    // imageFile maps an image path to the native file it names (empty: none).
    CWindowsServices(const CWindowsProfile& profile, CPnpMachine* pnp, CFaultPlan* faults,
                     std::function<std::string(const std::string& imagePath)> imageFile);

    // For a state made from scratch: the profile's registry and services.
    bool ApplyProfile(std::string* error);
    // Gives every service its registry key where it has none.
    void AddServiceKeys();

    // Adds the wire operations this model answers: the service control
    // manager's, the registry's, drive types, the firmware table, privileges
    // and restarts.
    void AddOps(COpTable* table);
    // The firmware table service's answer (empty: no such table).
    void SetFirmwareTableSource(std::function<std::vector<uint8_t>(uint32_t provider, uint32_t id)> source);
    // A connection went: its lock and privileges go with it.
    void Disconnect(uint64_t connection);

    // The service control manager.
    uint32_t OpenService(const std::string& name) const;
    uint32_t QueryService(const std::string& name, uint32_t* state);
    uint32_t QueryServiceConfig(const std::string& name, std::string* imagePath) const;
    uint32_t DeleteService(const std::string& name);
    uint32_t CreateService(const std::string& name, const std::string& displayName, const std::string& imagePath);
    uint32_t StartService(uint64_t connection, const std::string& name);
    uint32_t StopService(const std::string& name, uint32_t* state);
    uint32_t LockDatabase(uint64_t connection, uint64_t* lock);
    uint32_t UnlockDatabase(uint64_t connection, uint64_t lock);
    // Whether the service runs; *imagePath its image path as registered.
    bool ServiceRunning(const std::string& name, std::string* imagePath) const;

    uint32_t DriveType(char letter) const;
    uint32_t EnablePrivilege(uint64_t connection, const std::string& name);
    uint32_t Restart(uint64_t connection);
    uint32_t Restarts() const { return m_Restarts; }

    CRegistryTree& Registry() { return m_Registry; }
    const CRegistryTree& Registry() const { return m_Registry; }

    nlohmann::json SaveState() const;
    bool RestoreState(const nlohmann::json& state, std::string* error);
    // "registry", "drives", "serviceDatabaseLock", "restarts".
    nlohmann::json Status() const;

private:
    void ServiceAdded(const std::string& name, bool added);

    CWindowsProfile m_Profile;
    CPnpMachine* m_pPnp;
    CFaultPlan* m_pFaults;
    std::function<std::string(const std::string&)> m_ImageFile;
    std::function<std::vector<uint8_t>(uint32_t, uint32_t)> m_FirmwareTables;
    CRegistryTree m_Registry;

    uint64_t m_LockOwner = 0;  // the connection holding the database lock
    uint64_t m_Lock = 0;
    uint64_t m_NextLock = 1;
    std::map<uint64_t, std::set<std::string>> m_Privileges;  // enabled, by connection
    uint32_t m_Restarts = 0;
};

// The status's Windows part as text lines (kestrel-sim status).
void PrintWindowsStatus(const nlohmann::json& status, std::ostream& out);

}  // namespace sim

// The Windows machine services the channel driver's installation touches:
// the present devices with their instance ids, drivers installed from INF
// files for the devices that carry a hardware id, the service control
// manager, device removal and re-enumeration, and the Windows directory's
// files (inf\oem<N>.inf and .PNF, system32\drivers\<service>.sys).
//
// The channel driver is the driver installed on a management processor's
// device. It is loaded while its service runs and such a device carrying it
// is present.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/config/fault_plan.h"
#include "sim/config/profile.h"
#include "sim/wire/op_table.h"

namespace sim {

// Windows and SetupAPI error codes the machine answers with.
constexpr uint32_t PNP_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t PNP_ERROR_INVALID_DATA = 13;
constexpr uint32_t PNP_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t PNP_ERROR_PROC_NOT_FOUND = 127;
constexpr uint32_t PNP_ERROR_INVALID_FLAGS = 1004;
constexpr uint32_t PNP_ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr uint32_t PNP_ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr uint32_t PNP_ERROR_GENERAL_SYNTAX = 0xE0000003;
constexpr uint32_t PNP_ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr uint32_t PNP_ERROR_INF_IN_USE_BY_DEVICES = 0xE000023D;

constexpr uint32_t SERVICE_STATE_STOPPED = 1;
constexpr uint32_t SERVICE_STATE_START_PENDING = 2;
constexpr uint32_t SERVICE_STATE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_STATE_RUNNING = 4;

constexpr uint32_t WIN_SERVICE_KERNEL_DRIVER = 1;

struct CDeviceNode {
    CDeviceProfile profile;
    bool present = true;
    std::string service;
    std::string infPath;  // the driver's INF name in the Windows inf directory
};

struct CServiceEntry {
    std::string name;
    uint32_t state = SERVICE_STATE_STOPPED;
    bool markedForDelete = false;
    std::string imagePath;
    std::string displayName;
    uint32_t type = WIN_SERVICE_KERNEL_DRIVER;
    // A pending state lasts for this many more status queries.
    uint32_t pendingQueries = 0;
};

// "stopped", "startPending", "stopPending", "running"; and back (0: unknown).
std::string ServiceStateText(uint32_t state);
uint32_t ServiceStateNumber(const std::string& text);

// A service as state.json keeps it: its state by name, so that the file
// reads as the status does. An unknown name reads as state 0.
void to_json(nlohmann::json& saved, const CServiceEntry& service);
void from_json(const nlohmann::json& saved, CServiceEntry& service);

class CPnpMachine {
public:
    // windowsDirectory: native path of the machine's Windows directory.
    CPnpMachine(const CProfile& profile, std::string windowsDirectory, const CFaultPlan* faults);
    // From now on packages are installed in the model only: nothing under
    // the Windows directory is created or written (a machine only looked at).
    void WriteNoFiles() { m_WriteNoFiles = true; }

    // The profile's driver, for a state made from scratch: its files and
    // service, bound to the management processor's devices.
    bool InstallProfileDriver(std::string* error);

    // Adds the wire operations of the port's plug-and-play and service calls
    // below (pnp_ops.cpp); the driver update waits on the machine, which
    // answers it.
    void AddOps(COpTable* table);

    // The requests of the port's plug-and-play and service calls.
    uint32_t ListDevices(const std::string& enumerator, std::vector<std::pair<bool, std::string>>* devices) const;
    uint32_t DeviceService(const std::string& instanceId, std::string* service) const;
    uint32_t DeviceInfPath(const std::string& instanceId, std::string* infName) const;
    uint32_t RemoveDevice(const std::string& instanceId, bool* needRestart);
    uint32_t ParentNode(const std::string& instanceId, uint32_t* node) const;
    uint32_t ReenumerateNode(uint32_t node);
    // infPath in Windows form. Nothing changes on failure.
    uint32_t UpdateDriver(const std::string& hardwareId, const std::string& infPath, uint32_t flags,
                          bool* rebootRequired);
    uint32_t UninstallOemInf(const std::string& infName, bool* available);
    uint32_t OpenService(const std::string& name) const;
    uint32_t QueryService(const std::string& name, uint32_t* state) const;
    uint32_t DeleteService(const std::string& name);

    bool ChannelDriverInstalled() const;
    bool ChannelDriverLoaded() const;
    const std::string& ChannelDriverService() const { return m_ChannelService; }
    std::string ChannelDriverInf() const;

    const std::vector<CDeviceNode>& Devices() const { return m_Devices; }
    const std::vector<CServiceEntry>& Services() const { return m_Services; }
    const CDeviceNode* FindDevice(const std::string& instanceId) const;
    const CServiceEntry* FindService(const std::string& name) const;

    // The service control manager's list for the machine's other models.
    // Services come and go only through these; the observer hears of each
    // (added true) so that the registry can follow.
    CServiceEntry* MutableService(const std::string& name);
    CServiceEntry* AddService(const std::string& name);
    void RemoveService(const std::string& name);
    void SetServiceObserver(std::function<void(const std::string& name, bool added)> observer);

    nlohmann::json SaveState() const;
    bool RestoreState(const nlohmann::json& state, std::string* error);
    // The devices and the services as status shows them.
    nlohmann::json DevicesStatus() const;
    nlohmann::json ServicesStatus() const;

private:
    CDeviceNode* FindDeviceNode(const std::string& instanceId);
    CServiceEntry* FindServiceEntry(const std::string& name);
    void StopServiceIfUnused(const std::string& name);
    bool InstallPackage(const std::string& infBytes, const std::string& infDirectory, const std::string& service,
                        std::string* oemName, uint32_t* error);

    std::string m_WindowsDirectory;
    bool m_WriteNoFiles = false;
    const CFaultPlan* m_pFaults;
    std::vector<CDeviceNode> m_Devices;
    std::vector<CServiceEntry> m_Services;
    std::string m_ChannelService;  // empty while no channel driver is installed
    std::string m_ProfileService;
    std::function<void(const std::string&, bool)> m_ServiceObserver;
};

// A Windows-form path as a native one: '\' becomes '/', a leading drive
// ("C:") is dropped.
std::string NativePath(const std::string& windowsPath);

// Whether a device instance id carries a hardware id: it starts with it
// (without regard to case) and goes on with '&', '\' or nothing.
bool CarriesHardwareId(const std::string& instanceId, const std::string& hardwareId);

// The service an INF's "AddService = Name, ..." line names; empty when there
// is none. UTF-16 INF files (with their byte order mark) are read too.
std::string InfServiceName(const std::string& infBytes);

}  // namespace sim

// The simulated server as one machine: the management processor's firmware
// and its I2C buses, the channel driver of the profile's generation, and the
// Windows machine services, answering the port's wire requests. One mutex
// covers the whole machine, so each request is atomic; the state is written
// to the state directory after every request that changed it.
//
// With real drivers (kestrel-sim serve --real-drivers) the machine's devices
// are reached through the real system's drivers, which decide for themselves
// whether a device exists: the channel driver counts as loaded, the system
// I/O device is always there, the health driver follows the profile, and the
// machine's service and plug-and-play models are never asked. The choice
// belongs to the running server and is not saved.
//
// The state directory holds profile.json (what the server is), state.json
// (what has happened to it: drivers, services, devices, halts, I2C device
// contents, the fault plan), windows\ (the machine's Windows directory) and
// chif\ (the region files of shared-memory channels).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/sim_wire.h"
#include "sim/config/fault_plan.h"
#include "sim/board/i2c_bus.h"
#include "sim/board/platform_hardware.h"
#include "sim/windows/pnp_machine.h"
#include "sim/config/profile.h"
#include "sim/machine_handles.h"
#include "sim/processor/channel_driver.h"
#include "sim/processor/smif_firmware.h"
#include "sim/windows/windows_services.h"
#include "sim/wire/op_table.h"

namespace sim {

constexpr const char* PROFILE_FILE = "profile.json";
constexpr const char* STATE_FILE = "state.json";

// Lets a request that waits learn that its client has gone.
class IPeerWatch {
public:
    virtual ~IPeerWatch() = default;
    // Starts watching; the watcher calls CMachine::Wake when something happens.
    virtual void Start() = 0;
    // The client closed the connection or broke the one-request-at-a-time rule.
    virtual bool Gone() const = 0;
};

class CPowerController;

class CMachine {
public:
    // Opens the machine of a state directory (created when missing). With a
    // profile, it becomes the directory's profile.json and its fault plan
    // replaces the saved one; without one, profile.json is used, or the
    // defaults. A state.json is taken up where it exists; else the machine
    // starts from the profile. Null with *error when the profile or state is
    // unusable or the directory cannot be written.
    static std::unique_ptr<CMachine> Open(const std::string& stateDirectory, const nlohmann::json* profile,
                                          std::string* error);
    // The machine of a state directory as it was saved, to look at: nothing
    // in the directory is created, removed or written, now or later (a
    // server may be starting on it). Null with *error as Open.
    static std::unique_ptr<CMachine> OpenToRead(const std::string& stateDirectory, std::string* error);
    ~CMachine();
    CMachine(const CMachine&) = delete;
    CMachine& operator=(const CMachine&) = delete;

    // Connections: a number for a new one; closing it closes its handles.
    uint64_t Connect();
    void Disconnect(uint64_t connection);

    using Verdict = sim::Verdict;
    // One request frame's bytes, answered by the operation's entry in the
    // table of wire operations (sim/wire/op_table.h). ReplyThenStop: the
    // server is asked to stop once the reply is sent (RequestStop).
    Verdict Dispatch(uint64_t connection, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                     IPeerWatch* watch = nullptr);

    // Wakes requests that wait (a watcher saw its client go).
    void Wake();
    // The server is stopping: waiting requests give up, new ones are dropped.
    void Stop();
    // Devices from now on answer as behind the real system's drivers (see
    // above); handles opened before stay valid.
    void UseRealDrivers();
    bool RealDrivers();
    // From now on only Save and Stop write the state file, not every
    // request that changes the machine: for a test that never restarts the
    // server and would spend most of its time serialising it.
    void SaveOnlyWhenAsked();
    // What the admin request "stop" calls; without it that request fails.
    void SetStopHandler(std::function<void()> handler);
    void RequestStop();

    // The whole picture, as "kestrel-sim status --json" shows it.
    nlohmann::json Status();
    // *error (may be null) says why a name or value was refused.
    bool SetFault(const std::string& name, const nlohmann::json& value, std::string* error);
    void ClearFaults();
    CFaultPlan Faults();
    bool Save(std::string* error);

    // For tests' assertions and set-up.
    CProcessorState Processor();
    bool DriverInstalled();
    bool DriverLoaded();
    std::string DriverService();
    std::string DriverInf();
    bool DevicePresent(const std::string& instanceId);
    std::string DeviceService(const std::string& instanceId);
    std::string DeviceInfPath(const std::string& instanceId);
    // 0 when the service does not exist.
    uint32_t ServiceState(const std::string& name);
    uint32_t OpenChannels();
    // Requests held back by the fault plan (an installer that hangs).
    uint32_t WaitingRequests();
    // A "registers" device's bytes; false when there is none at that place.
    bool I2cRegisters(uint32_t bus, uint32_t address, std::vector<uint8_t>* registers);
    bool SetI2cRegister(uint32_t bus, uint32_t address, uint8_t index, uint8_t value);
    // Runs code on an I2C device model under the machine's lock (null when
    // there is none); the state is saved afterwards.
    void WithI2cDevice(uint32_t bus, uint32_t address, const std::function<void(II2cDevice*)>& action);
    // The same for the power controller model there; false, with nothing
    // run, when there is none.
    bool WithPowerController(uint32_t bus, uint32_t address, const std::function<void(CPowerController&)>& action);
    // The system board's hardware (sim/board/platform_hardware.h).
    std::vector<CHealthRecord> HealthRecords();
    std::map<std::string, std::vector<uint8_t>> SystemVariables();
    bool SystemIoDevicePresent();
    std::vector<uint8_t> ReadPhysicalMemory(uint64_t address, uint32_t length);
    // One request of the firmware table service (the fault plan counts it).
    std::vector<uint8_t> FirmwareTable(uint32_t provider, uint32_t id);

    // Runs code on the Windows machine services (registry, service control
    // manager) under the machine's lock; the state is saved afterwards.
    void WithWindowsServices(const std::function<void(CWindowsServices&)>& action);

    const std::string& StateDirectory() const { return m_StateDirectory; }
    const CProfile& Profile() const { return m_Profile; }

private:
    CMachine() = default;
    bool Load(const std::string& stateDirectory, const nlohmann::json* profile, std::string* error);
    // Load, making the state directory ready for a server (not when only read).
    bool PrepareDirectory(const std::string& directory, std::string* error);
    // Takes up a state file (machine_state.cpp); a profile given to Open
    // brings its own fault plan instead of the saved one.
    bool RestoreLocked(const std::string& statePath, bool profileGiven, std::string* error);
    bool SaveLocked(std::string* error);
    nlohmann::json StatusLocked();
    // After every request. A packet's traffic (reads, writes, controls, event
    // waits) writes the state file at most once a second; everything else,
    // a closed connection and a stop write it at once.
    void SettleLocked(bool traffic = false);
    // Whether the channel driver's devices can be opened.
    bool ChannelDriverLoadedLocked() const;

    // The wire operations (machine_ops.cpp): the table of them, made once
    // the models exist, and the machine's own: the device operations, which
    // go to the platform hardware or the channel driver by name and handle.
    bool AddOps(std::string* error);
    Verdict Handle(std::unique_lock<std::mutex>& lock, uint64_t connection, const std::vector<uint8_t>& request,
                   std::vector<uint8_t>* reply, IPeerWatch* watch);
    uint32_t OpenDevice(uint64_t connection, const std::string& name, uint64_t* handle);
    uint32_t CloseHandle(uint64_t connection, uint64_t handle, std::vector<std::string>* unmap);
    // The Windows machine services (windows_ops.cpp).
    bool CreateWindowsServicesLocked(const std::string& windowsDirectory);
    uint32_t UpdateDriver(std::unique_lock<std::mutex>& lock, const std::string& hardwareId, const std::string& inf,
                          uint32_t flags, bool* reboot, IPeerWatch* watch, bool* drop);

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Stopping = false;
    uint32_t m_Waiting = 0;
    std::function<void()> m_StopHandler;
    COpTable m_Ops;

    std::string m_StateDirectory;
    CProfile m_Profile;
    CFaultPlan m_Faults;
    CProcessorState m_Processor;
    CI2cBus m_Bus;
    std::unique_ptr<CPnpMachine> m_pPnp;
    std::unique_ptr<CSmifFirmware> m_pFirmware;
    std::unique_ptr<CPlatformHardware> m_pHardware;
    std::unique_ptr<CWindowsServices> m_pWindows;
    std::unique_ptr<CChannelDriver> m_pChannelDriver;

    uint64_t m_NextConnection = 1;
    CHandleTable m_Handles;
    bool m_RealDrivers = false;
    std::string m_LastSaved;  // the state file's text as last written
    std::chrono::steady_clock::time_point m_LastSaveTime;
    bool m_SaveOnChange = true;
    bool m_ReadOnly = false;  // OpenToRead: the state directory is never written
};

}  // namespace sim

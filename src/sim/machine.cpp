/*
 * Builds the simulated machine kept in a state directory and serialises all access to it. Open and
 * OpenToRead construct it and call Load, which settles profile.json, attaches the I2C device
 * models and creates the firmware, plug-and-play, hardware, channel-driver and Windows-service
 * models, all sharing the fault plan and handle table. Load then either restores state.json or
 * starts from the profile, and saves. After that, each public method takes the single mutex, does
 * its work and usually ends in SettleLocked. SettleLocked re-derives whether the channel driver is
 * loaded, saves when allowed and wakes threads waiting on m_Changed. Dispatch carries wire
 * requests, and Stop makes later requests drop and stops SettleLocked from saving.
 */
#include "sim/machine.h"

#include <filesystem>

#include "sim/config/json_values.h"
#include "sim/text_file.h"
#include "sim/machine_handles.h"
#include "sim/board/power_controller.h"
#include "sim/board/registers_device.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

std::unique_ptr<CMachine> CMachine::Open(const std::string& stateDirectory, const json* profile, std::string* error) {
    // The constructor is private and uses nothrow new, so an allocation failure becomes an error
    // string instead of an exception.
    std::unique_ptr<CMachine> machine(new (std::nothrow) CMachine);
    if (!machine) {
        *error = "out of memory";
        return nullptr;
    }
    // Load calls the Locked helpers, which expect m_Mutex to be held, so the lock is taken even
    // though no other thread can see the object yet.
    std::lock_guard<std::mutex> lock(machine->m_Mutex);
    if (!machine->Load(stateDirectory, profile, error)) return nullptr;
    return machine;
}

std::unique_ptr<CMachine> CMachine::OpenToRead(const std::string& stateDirectory, std::string* error) {
    std::unique_ptr<CMachine> machine(new (std::nothrow) CMachine);
    if (!machine) {
        *error = "out of memory";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(machine->m_Mutex);
    // Both flags must be set before Load: m_ReadOnly stops directory preparation and the profile
    // write, and m_SaveOnChange keeps SettleLocked from ever saving.
    machine->m_ReadOnly = true;
    machine->m_SaveOnChange = false;
    if (!machine->Load(stateDirectory, nullptr, error)) return nullptr;
    return machine;
}

CMachine::~CMachine() = default;

bool CMachine::Load(const std::string& stateDirectory, const json* profile, std::string* error) {
    std::error_code failure;
    if (stateDirectory.empty()) {
        *error = "no state directory";
        return false;
    }
    // The path is resolved against the current directory once; a failure here is reported with the
    // path as given.
    fs::path directory = fs::absolute(stateDirectory, failure);
    if (failure) {
        *error = "bad state directory " + stateDirectory;
        return false;
    }
    // Example: "/srv/m/" normalises to "/srv/m/" with an empty filename, so parent_path gives
    // "/srv/m". The normalised form is kept only in m_StateDirectory; the other paths built here
    // use the unnormalised one.
    fs::path normal = directory.lexically_normal();
    // "dir/" names the directory "dir"; a root stays as it is.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    m_StateDirectory = normal.string();
    fs::path windows = directory / "windows";
    if (!m_ReadOnly && !PrepareDirectory(directory.string(), error)) return false;

    json profileJson = json::object();
    fs::path profilePath = directory / PROFILE_FILE;
    // Decided before parsing: a given profile is always written, and a directory without
    // profile.json gets the defaults written. An existing profile.json that is only read is left
    // untouched.
    bool writeProfile = !m_ReadOnly && (profile != nullptr || !fs::exists(profilePath, failure));
    if (profile != nullptr) {
        // A null profile is treated as an empty object, so every setting takes its default.
        profileJson = profile->is_null() ? json::object() : *profile;
    } else if (fs::exists(profilePath, failure)) {
        std::string text;
        if (!ReadTextFile(profilePath.string(), &text) || !ParseJson(text, &profileJson, error)) {
            *error = profilePath.string() + ": " + (error->empty() ? "unreadable" : *error);
            return false;
        }
    }
    if (!CProfile::FromJson(profileJson, &m_Profile, error)) {
        *error = "profile: " + *error;
        return false;
    }
    // What is written is m_Profile re-serialised, not the JSON that was given, so unknown or
    // omitted keys come out as CProfile understands them.
    if (writeProfile && !WriteTextFileAtomically(profilePath.string(), DumpJson(m_Profile.ToJson()) + "\n")) {
        *error = "cannot write " + profilePath.string();
        return false;
    }

    // Any device whose model cannot be created aborts Load; devices attached before it stay on
    // m_Bus.
    for (const CI2cDeviceProfile& device : m_Profile.i2c) {
        std::unique_ptr<II2cDevice> model = CreateI2cDevice(device.model, device.settings, &m_Faults, error);
        if (!model) {
            *error = "profile: " + *error;
            return false;
        }
        m_Bus.Attach(device.bus, device.address, std::move(model));
    }
    m_pPnp.reset(new (std::nothrow) CPnpMachine(m_Profile, windows.string(), &m_Faults));
    if (m_pPnp && m_ReadOnly) m_pPnp->WriteNoFiles();
    m_pFirmware.reset(new (std::nothrow) CSmifFirmware(m_Profile, &m_Faults, &m_Bus, &m_Processor));
    // The callback dereferences m_pWindows, which is only set later by
    // CreateWindowsServicesLocked, so it must not run before Load gets that far.
    m_pHardware.reset(new (std::nothrow) CPlatformHardware(
        m_Profile.system, m_Profile.healthDriver, windows.string(), &m_Faults,
        [this](std::string* imagePath) { return m_pWindows->ServiceRunning(SYSIO_SERVICE, imagePath); }, &m_Handles));
    std::string regions = (fs::path(m_StateDirectory) / "chif").string();
    m_pChannelDriver.reset(new (std::nothrow)
                               CChannelDriver(m_Profile, regions, &m_Faults, m_pFirmware.get(), &m_Handles));
    // A single check covers all four allocations; whichever failed, the message is the same.
    if (!m_pPnp || !m_pFirmware || !m_pHardware || !m_pChannelDriver) {
        *error = "out of memory";
        return false;
    }
    if (!CreateWindowsServicesLocked(windows.string())) {
        *error = "out of memory";
        return false;
    }
    // The operation table is built only once every model above exists.
    if (!AddOps(error)) return false;

    fs::path statePath = directory / STATE_FILE;
    if (fs::exists(statePath, failure)) {
        // Passing whether a profile was given makes the restore keep the profile's fault plan
        // rather than the saved one.
        if (!RestoreLocked(statePath.string(), profile != nullptr, error)) return false;
    } else {
        // A fresh machine takes its fault plan from the profile, then installs the driver and
        // applies the Windows settings the profile asks for.
        m_Faults = m_Profile.faults;
        if (m_Profile.driverInstalled && !m_pPnp->InstallProfileDriver(error)) return false;
        if (!m_pWindows->ApplyProfile(error)) {
            *error = "profile: " + *error;
            return false;
        }
    }
    // Run after the restore or the fresh start so the channel driver matches the final loaded
    // state; the save result is Load's result.
    m_pChannelDriver->Settle(ChannelDriverLoadedLocked());
    return SaveLocked(error);
}

bool CMachine::PrepareDirectory(const std::string& directory, std::string* error) {
    std::error_code failure;
    fs::path windows = fs::path(directory) / "windows";
    // The individual errors are ignored; only the two is_directory checks below decide success,
    // and system32\drivers is not checked.
    fs::create_directories(windows / "inf", failure);
    fs::create_directories(windows / "system32" / "drivers", failure);
    fs::create_directories(fs::path(directory) / "chif", failure);
    if (!fs::is_directory(fs::path(directory) / "chif", failure) || !fs::is_directory(windows / "inf", failure)) {
        *error = "cannot make the state directory " + m_StateDirectory;
        return false;
    }
    // Regions of an earlier run belong to channels that are gone.
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(directory) / "chif", failure)) {
        // Only .mem files are removed; anything else in chif stays.
        if (entry.path().extension() == ".mem") fs::remove(entry.path(), failure);
    }
    return true;
}

// With real drivers the driver counts as loaded whatever the plug-and-play model says.
bool CMachine::ChannelDriverLoadedLocked() const { return m_RealDrivers || m_pPnp->ChannelDriverLoaded(); }

void CMachine::UseRealDrivers() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A second call does nothing, so the hardware is switched only once.
    if (m_RealDrivers) return;
    m_RealDrivers = true;
    m_pHardware->UseRealDrivers();
    // A driver that was loaded stays so: its handles keep their epoch.
    SettleLocked();
}

bool CMachine::RealDrivers() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_RealDrivers;
}

void CMachine::SettleLocked(bool traffic) {
    m_pChannelDriver->Settle(ChannelDriverLoadedLocked());
    // Serialising the whole machine per packet would dominate a round trip.
    // Once stopped, the state is saved for good: a connection that ends later
    // (its client lingering while the process exits) saves nothing, so no save
    // runs while the process takes down what saving uses.
    auto now = std::chrono::steady_clock::now();
    // The default m_LastSaveTime is the clock's epoch, so the first traffic request saves.
    // Example: a save at 10.0 s means traffic at 10.4 s skips the save and traffic at 11.2 s
    // saves. A failed save is silently discarded.
    if (m_SaveOnChange && !m_Stopping && (!traffic || now - m_LastSaveTime >= std::chrono::seconds(1))) {
        std::string ignored;
        SaveLocked(&ignored);
        m_LastSaveTime = now;
    }
    // Waiters are notified whether or not anything was saved, so they re-check their own
    // conditions.
    m_Changed.notify_all();
}

uint64_t CMachine::Connect() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Numbers start at 1 and only increase.
    uint64_t connection = m_NextConnection++;
    m_Handles.AddConnection(connection);
    return connection;
}

void CMachine::Disconnect(uint64_t connection) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    static const ConnectionHandles NO_HANDLES;
    const ConnectionHandles* handles = m_Handles.Of(connection);
    // An unknown connection still reaches the channel driver, with an empty handle set. The driver
    // is told before the handle table forgets the connection.
    m_pChannelDriver->Disconnecting(connection, handles != nullptr ? *handles : NO_HANDLES);
    m_Handles.RemoveConnection(connection);
    m_pWindows->Disconnect(connection);
    SettleLocked();
}

namespace {

bool IsTraffic(const std::vector<uint8_t>& request) {
    if (request.size() < 2) return false;
    // The operation code is the first two bytes, low byte first: bytes 0x03 0x01 give 0x0103. A
    // request shorter than two bytes counts as non-traffic and is saved at once.
    switch (static_cast<os::simwire::Op>(request[0] | (request[1] << 8))) {
        case os::simwire::Op::Ping:
        case os::simwire::Op::Control:
        case os::simwire::Op::Read:
        case os::simwire::Op::Write:
        case os::simwire::Op::Cancel:
        case os::simwire::Op::WaitEvent:
            return true;
        default:
            return false;
    }
}

}  // namespace

CMachine::Verdict CMachine::Dispatch(uint64_t connection, const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* reply, IPeerWatch* watch) {
    // A unique_lock rather than a lock_guard, because Handle receives the lock itself.
    std::unique_lock<std::mutex> lock(m_Mutex);
    reply->clear();
    // After Stop, every request is dropped with an empty reply and nothing is settled.
    if (m_Stopping) return Verdict::Drop;
    Verdict verdict = Handle(lock, connection, request, reply, watch);
    // This runs whatever verdict Handle returned, so partial changes are still settled and saved.
    SettleLocked(IsTraffic(request));
    return verdict;
}

void CMachine::SaveOnlyWhenAsked() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SaveOnChange = false;
}

void CMachine::Wake() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Changed.notify_all();
}

void CMachine::Stop() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The flag is set before the final save, so SettleLocked from connections that end later
    // writes nothing more.
    m_Stopping = true;
    std::string ignored;
    SaveLocked(&ignored);
    m_Changed.notify_all();
}

void CMachine::SetStopHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StopHandler = std::move(handler);
}

void CMachine::RequestStop() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The handler is copied under the lock and called outside it, so it can call back into the
        // machine without deadlocking on the non-recursive mutex.
        handler = m_StopHandler;
    }
    if (handler) handler();
}

bool CMachine::SetFault(const std::string& name, const json& value, std::string* error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string message;
    // The message goes to a local string first because error may be null.
    if (!m_Faults.Set(name, value, &message)) {
        if (error != nullptr) *error = message;
        return false;
    }
    SettleLocked();
    return true;
}

void CMachine::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The plan is reset to an empty CFaultPlan, not to the profile's plan.
    m_Faults = CFaultPlan();
    SettleLocked();
}

CFaultPlan CMachine::Faults() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Faults;
}

json CMachine::Status() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return StatusLocked();
}

// The caller must hold m_Mutex.
json CMachine::StatusLocked() {
    json driver = {
        {"generation", m_Profile.driverGeneration},
        {"installed", m_pPnp->ChannelDriverInstalled()},
        {"loaded", ChannelDriverLoadedLocked()},
        {"service", m_pPnp->ChannelDriverService()},
        {"inf", m_pPnp->ChannelDriverInf()},
        {"version", m_Profile.driverVersion},
        {"channelsOpen", m_pChannelDriver->OpenChannels()},
    };
    return {
        {"stateDirectory", m_StateDirectory},
        {"realDrivers", m_RealDrivers},
        {"managementProcessor", m_pFirmware->Status()},
        {"channelDriver", driver},
        {"waitingRequests", m_Waiting},
        {"windows",
         {{"major", m_Profile.windowsMajor}, {"minor", m_Profile.windowsMinor}, {"build", m_Profile.windowsBuild}}},
        {"devices", m_pPnp->DevicesStatus()},
        {"services", m_pPnp->ServicesStatus()},
        {"i2c", m_Bus.Status()},
        {"platform", m_pHardware->Status()},
        {"windowsServices", m_pWindows->Status()},
        {"faults", m_Faults.ToJson()},
    };
}

uint32_t CMachine::WaitingRequests() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Waiting;
}

uint32_t CMachine::OpenChannels() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pChannelDriver->OpenChannels();
}

CProcessorState CMachine::Processor() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Processor;
}

bool CMachine::DriverInstalled() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPnp->ChannelDriverInstalled();
}

bool CMachine::DriverLoaded() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return ChannelDriverLoadedLocked();
}

std::string CMachine::DriverService() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPnp->ChannelDriverService();
}

std::string CMachine::DriverInf() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pPnp->ChannelDriverInf();
}

bool CMachine::DevicePresent(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CDeviceNode* node = m_pPnp->FindDevice(instanceId);
    return node != nullptr && node->present;
}

std::string CMachine::DeviceService(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CDeviceNode* node = m_pPnp->FindDevice(instanceId);
    return node == nullptr ? std::string() : node->service;
}

std::string CMachine::DeviceInfPath(const std::string& instanceId) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CDeviceNode* node = m_pPnp->FindDevice(instanceId);
    return node == nullptr ? std::string() : node->infPath;
}

uint32_t CMachine::ServiceState(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const CServiceEntry* service = m_pPnp->FindService(name);
    return service == nullptr ? 0 : service->state;
}

bool CMachine::I2cRegisters(uint32_t bus, uint32_t address, std::vector<uint8_t>* registers) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The cast makes any model other than a registers device count as absent.
    const CRegistersDevice* device = dynamic_cast<const CRegistersDevice*>(m_Bus.Find(bus, address));
    if (device == nullptr) return false;
    registers->assign(device->Registers().begin(), device->Registers().end());
    return true;
}

bool CMachine::SetI2cRegister(uint32_t bus, uint32_t address, uint8_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    CRegistersDevice* device = dynamic_cast<CRegistersDevice*>(m_Bus.Find(bus, address));
    if (device == nullptr) return false;
    device->SetRegister(index, value);
    SettleLocked();
    return true;
}

void CMachine::WithI2cDevice(uint32_t bus, uint32_t address, const std::function<void(II2cDevice*)>& action) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The action receives null when nothing is attached there. The machine is settled even if the
    // action changed nothing.
    action(m_Bus.Find(bus, address));
    SettleLocked();
}

bool CMachine::WithPowerController(uint32_t bus, uint32_t address,
                                   const std::function<void(CPowerController&)>& action) {
    bool found = false;
    // Going through WithI2cDevice takes the lock once; the action must not call locking methods of
    // the machine. found stays false when the model there is not a power controller.
    WithI2cDevice(bus, address, [&](II2cDevice* device) {
        auto* controller = dynamic_cast<CPowerController*>(device);
        found = controller != nullptr;
        if (found) action(*controller);
    });
    return found;
}

}  // namespace sim

/*
 * Models the Windows plug-and-play and service-control state that installing the channel driver
 * touches: device nodes built from the profile, a list of service entries, and the inf store and
 * drivers directory under the Windows directory. UpdateDriver reads an INF, finds present devices
 * carrying the hardware id, takes the service name from InfServiceName, and lets InstallPackage
 * write oem<N>.inf, its .PNF and the .sys and register a running kernel-driver service before the
 * devices are rebound. RemoveDevice and driver replacement release services through
 * StopServiceIfUnused, which also finishes a delete that DeleteService postponed. m_ChannelService
 * follows the service bound to a management processor's device and is cleared when that service is
 * removed. SaveState and RestoreState carry devices, services and the channel service as JSON,
 * while which devices exist always comes from the profile.
 */
#include "sim/windows/pnp_machine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"
#include "sim/no_case.h"
#include "sim/text_file.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Used by UpdateDriver when the INF has no AddService line.
constexpr const char* DEFAULT_SERVICE = "MrxCiDrv";
// Any other bit makes UpdateDriver fail with PNP_ERROR_INVALID_FLAGS; e.g. flags 0x9 gives 0x9 &
// ~0x7 = 0x8, so the call is refused.
constexpr uint32_t KNOWN_INSTALL_FLAGS = 0x1 | 0x2 | 0x4;

// The size check comes first so that substr never runs past the text; the comparison ignores case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Text made only of blanks gives an empty string; "  AddService \r" gives "AddService".
std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// A service name becomes a file name: nothing that could leave the drivers
// directory.
bool ValidServiceName(const std::string& name) {
    // Dots are allowed, so "." and ".." must be refused by name; slashes, colons and spaces fail
    // the character test.
    if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// The stream state is read after close, so a failed open, write or final flush all return false;
// an existing file is truncated.
bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    return static_cast<bool>(file);
}

// The length 6 is passed explicitly because the literal holds a NUL byte, where a plain C-string
// constructor would stop.
std::string PnfBytes(const std::string& oemName, const std::string& source) {
    return std::string("PNF\x01\x03\x00", 6) + "precompiled " + oemName + " from " + source + "\n";
}

// Its AddService line names the service, so InfServiceName on this text gives the service back.
std::string ProfileInf(const std::string& service) {
    return "; Channel interface driver\r\n"
           "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=System\r\nProvider=%Mfg%\r\n\r\n"
           "[Driver.NT.Services]\r\nAddService = " +
           service + ", 0x00000002, Driver_Service\r\n";
}

}  // namespace

// Every number outside the three named states reads as "stopped", so SaveState never writes an
// unknown state text.
std::string ServiceStateText(uint32_t state) {
    switch (state) {
        case SERVICE_STATE_START_PENDING:
            return "startPending";
        case SERVICE_STATE_STOP_PENDING:
            return "stopPending";
        case SERVICE_STATE_RUNNING:
            return "running";
        default:
            return "stopped";
    }
}

// The loop relies on the four state constants being consecutive from STOPPED to RUNNING; text that
// matches none gives 0, which RestoreState refuses.
uint32_t ServiceStateNumber(const std::string& text) {
    for (uint32_t state = SERVICE_STATE_STOPPED; state <= SERVICE_STATE_RUNNING; ++state) {
        if (text == ServiceStateText(state)) return state;
    }
    return 0;
}

// "C:\Windows\inf\a.inf" becomes "/Windows/inf/a.inf"; only a letter and colon at the very start
// are dropped.
std::string NativePath(const std::string& windowsPath) {
    std::string out = windowsPath;
    if (out.size() >= 2 && out[1] == ':' && std::isalpha(static_cast<unsigned char>(out[0]))) out.erase(0, 2);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Hardware id "PCI\VEN_1" matches "PCI\VEN_1&DEV_2\3" (next char '&') but not "PCI\VEN_10&DEV_2"
// (next char '0'); an empty hardware id matches nothing.
bool CarriesHardwareId(const std::string& instanceId, const std::string& hardwareId) {
    if (hardwareId.empty() || !StartsWithNoCase(instanceId, hardwareId)) return false;
    if (instanceId.size() == hardwareId.size()) return true;
    char next = instanceId[hardwareId.size()];
    return next == '&' || next == '\\';
}

std::string InfServiceName(const std::string& infBytes) {
    std::string text;
    // A leading FF FE marks UTF-16 little-endian text; each byte pair becomes one char, non-ASCII
    // units become '?', which is enough to find the ASCII keyword, and an odd trailing byte is
    // dropped.
    if (infBytes.size() >= 2 && static_cast<uint8_t>(infBytes[0]) == 0xFF &&
        static_cast<uint8_t>(infBytes[1]) == 0xFE) {
        for (size_t i = 2; i + 1 < infBytes.size(); i += 2) {
            uint32_t unit =
                static_cast<uint8_t>(infBytes[i]) | static_cast<uint32_t>(static_cast<uint8_t>(infBytes[i + 1])) << 8;
            text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
    } else {
        text = infBytes;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Comments are cut before the '=' search, so a commented-out AddService line is never
        // picked.
        size_t comment = line.find(';');
        if (comment != std::string::npos) line.erase(comment);
        size_t equals = line.find('=');
        // The first AddService line wins; any other key=value line is skipped.
        if (equals == std::string::npos || !EqualNoCase(Trim(line.substr(0, equals)), "AddService")) continue;
        std::string value = line.substr(equals + 1);
        // The name runs to the first comma and is trimmed, which also drops a '\r' left by
        // getline; `AddService = "MyDrv", 0x2, Svc` gives MyDrv.
        std::string name = Trim(value.substr(0, value.find(',')));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        return name;
    }
    return std::string();
}

// Each profile device starts present with no service and no INF; no service exists until
// InstallProfileDriver, UpdateDriver or RestoreState adds one.
CPnpMachine::CPnpMachine(const CProfile& profile, std::string windowsDirectory, const CFaultPlan* faults)
    : m_WindowsDirectory(std::move(windowsDirectory)), m_pFaults(faults), m_ProfileService(profile.driverService) {
    for (const CDeviceProfile& device : profile.devices) {
        CDeviceNode node;
        node.profile = device;
        m_Devices.push_back(node);
    }
}

// Linear, case-insensitive search; the first matching node wins.
CDeviceNode* CPnpMachine::FindDeviceNode(const std::string& instanceId) {
    for (CDeviceNode& node : m_Devices) {
        if (EqualNoCase(node.profile.instanceId, instanceId)) return &node;
    }
    return nullptr;
}

// The cast only reuses the lookup; FindDeviceNode changes nothing.
const CDeviceNode* CPnpMachine::FindDevice(const std::string& instanceId) const {
    return const_cast<CPnpMachine*>(this)->FindDeviceNode(instanceId);
}

CServiceEntry* CPnpMachine::FindServiceEntry(const std::string& name) {
    for (CServiceEntry& service : m_Services) {
        if (EqualNoCase(service.name, name)) return &service;
    }
    return nullptr;
}

const CServiceEntry* CPnpMachine::FindService(const std::string& name) const {
    return const_cast<CPnpMachine*>(this)->FindServiceEntry(name);
}

CServiceEntry* CPnpMachine::MutableService(const std::string& name) { return FindServiceEntry(name); }

// An entry that already exists (ignoring case) is returned as it is and the observer is not
// called; the returned pointer lasts only until the vector next grows or shrinks.
CServiceEntry* CPnpMachine::AddService(const std::string& name) {
    CServiceEntry* entry = FindServiceEntry(name);
    if (entry != nullptr) return entry;
    m_Services.push_back(CServiceEntry());
    m_Services.back().name = name;
    if (m_ServiceObserver) m_ServiceObserver(name, true);
    return &m_Services.back();
}

// The name is copied before the erase destroys the entry; clearing m_ChannelService makes
// ChannelDriverInstalled false once its service is gone.
void CPnpMachine::RemoveService(const std::string& name) {
    CServiceEntry* service = FindServiceEntry(name);
    if (service == nullptr) return;
    std::string removed = service->name;
    if (EqualNoCase(m_ChannelService, removed)) m_ChannelService.clear();
    // The pointer's offset from data() gives the index to erase.
    m_Services.erase(m_Services.begin() + (service - m_Services.data()));
    if (m_ServiceObserver) m_ServiceObserver(removed, false);
}

void CPnpMachine::SetServiceObserver(std::function<void(const std::string& name, bool added)> observer) {
    m_ServiceObserver = std::move(observer);
}

// No source directory is passed, so the .sys gets the placeholder image; only management processor
// devices are bound, and the profile's service becomes the channel service.
bool CPnpMachine::InstallProfileDriver(std::string* error) {
    if (!ValidServiceName(m_ProfileService)) {
        *error = "the driver's service name \"" + m_ProfileService + "\" cannot be a file name";
        return false;
    }
    std::string oemName;
    uint32_t code = 0;
    if (!InstallPackage(ProfileInf(m_ProfileService), std::string(), m_ProfileService, &oemName, &code)) {
        *error = "cannot write the driver's files under " + m_WindowsDirectory;
        return false;
    }
    for (CDeviceNode& node : m_Devices) {
        if (!node.profile.managementProcessor) continue;
        node.service = m_ProfileService;
        node.infPath = oemName;
    }
    m_ChannelService = m_ProfileService;
    return true;
}

uint32_t CPnpMachine::ListDevices(const std::string& enumerator,
                                  std::vector<std::pair<bool, std::string>>* devices) const {
    devices->clear();
    for (const CDeviceNode& node : m_Devices) {
        if (!node.present) continue;
        // The enumerator must be followed by '\': "PCI" matches "PCI\VEN_1" but not "PCIE\VEN_1";
        // an empty enumerator lists every present device.
        if (!enumerator.empty() && !StartsWithNoCase(node.profile.instanceId, enumerator + "\\")) continue;
        const std::vector<std::string>& unreadable = m_pFaults->instanceIdUnreadable;
        bool readable = std::none_of(unreadable.begin(), unreadable.end(),
                                     [&](const std::string& id) { return EqualNoCase(id, node.profile.instanceId); });
        // The id still travels: the client addresses the device by it.
        devices->emplace_back(readable, node.profile.instanceId);
    }
    // It always succeeds; unreadable ids are only flagged.
    return 0;
}

uint32_t CPnpMachine::DeviceService(const std::string& instanceId, std::string* service) const {
    service->clear();
    const CDeviceNode* node = FindDevice(instanceId);
    // An absent device answers as an unknown one does.
    if (node == nullptr || !node->present) return PNP_ERROR_NO_SUCH_DEVINST;
    if (node->service.empty()) return PNP_ERROR_INVALID_DATA;
    *service = node->service;
    return 0;
}

uint32_t CPnpMachine::DeviceInfPath(const std::string& instanceId, std::string* infName) const {
    infName->clear();
    const CDeviceNode* node = FindDevice(instanceId);
    if (node == nullptr || !node->present) return PNP_ERROR_NO_SUCH_DEVINST;
    // A present device without a driver has no INF name.
    if (node->infPath.empty()) return PNP_ERROR_FILE_NOT_FOUND;
    *infName = node->infPath;
    return 0;
}

// Any present device still bound keeps the service; otherwise it is stopped, its pending count
// reset, and a delete asked for while it ran is carried out. An empty name, a device that had no
// driver, does nothing.
void CPnpMachine::StopServiceIfUnused(const std::string& name) {
    if (name.empty()) return;
    for (const CDeviceNode& node : m_Devices) {
        if (node.present && EqualNoCase(node.service, name)) return;
    }
    CServiceEntry* service = FindServiceEntry(name);
    if (service == nullptr) return;
    service->state = SERVICE_STATE_STOPPED;
    service->pendingQueries = 0;
    if (service->markedForDelete) RemoveService(name);
}

uint32_t CPnpMachine::RemoveDevice(const std::string& instanceId, bool* needRestart) {
    *needRestart = false;
    CDeviceNode* node = FindDeviceNode(instanceId);
    if (node == nullptr || !node->present) return PNP_ERROR_NO_SUCH_DEVINST;
    std::string service = node->service;
    // The binding is cleared before StopServiceIfUnused so that this device no longer counts as a
    // user of its service.
    node->present = false;
    node->service.clear();
    node->infPath.clear();
    StopServiceIfUnused(service);
    *needRestart = m_pFaults->removeNeedsRestart;
    return 0;
}

uint32_t CPnpMachine::ParentNode(const std::string& instanceId, uint32_t* node) const {
    *node = 0;
    const CDeviceNode* device = FindDevice(instanceId);
    if (device == nullptr || !device->present) return PNP_ERROR_NO_SUCH_DEVINST;
    *node = device->profile.parent;
    return 0;
}

// A node is known when it is 0 or some device's parent; its children (all devices for node 0)
// become present again, but a removed device's service and INF stay cleared until a new
// UpdateDriver.
uint32_t CPnpMachine::ReenumerateNode(uint32_t node) {
    // Node 0 is the root of the whole tree.
    bool known = node == 0 || std::any_of(m_Devices.begin(), m_Devices.end(),
                                          [&](const CDeviceNode& device) { return device.profile.parent == node; });
    if (!known) return PNP_ERROR_NO_SUCH_DEVINST;
    for (CDeviceNode& device : m_Devices) {
        if (node == 0 || device.profile.parent == node) device.present = true;
    }
    return 0;
}

bool CPnpMachine::InstallPackage(const std::string& infBytes, const std::string& infDirectory,
                                 const std::string& service, std::string* oemName, uint32_t* error) {
    std::error_code failure;
    fs::path infStore = fs::path(m_WindowsDirectory) / "inf";
    fs::path drivers = fs::path(m_WindowsDirectory) / "system32" / "drivers";
    // Directory creation errors are not checked here; they show up as a failed write below.
    if (!m_WriteNoFiles) {
        fs::create_directories(infStore, failure);
        fs::create_directories(drivers, failure);
    }
    *error = PNP_ERROR_INVALID_DATA;

    // The same package installed again keeps its name. The store is listed
    // once: probing each of the 10000 names costs a file system lookup.
    std::set<std::string> taken;
    // The listing stops at the first error; a missing inf store leaves taken empty.
    for (fs::directory_iterator entry(infStore, failure), end; !failure && entry != end; entry.increment(failure)) {
        taken.insert(entry->path().filename().string());
    }
    std::string chosen;
    // First pass: reuse an oem name whose stored bytes equal this package exactly.
    for (uint32_t n = 0; n < 10000 && chosen.empty(); ++n) {
        std::string name = "oem" + std::to_string(n) + ".inf";
        std::string existing;
        if (taken.count(name) == 0) continue;
        if (ReadTextFile((infStore / name).string(), &existing) && existing == infBytes) chosen = name;
    }
    // Second pass: the lowest free number; with oem0.inf and oem1.inf holding other packages,
    // oem2.inf is chosen.
    for (uint32_t n = 0; n < 10000 && chosen.empty(); ++n) {
        std::string name = "oem" + std::to_string(n) + ".inf";
        if (taken.count(name) == 0) chosen = name;
    }
    // All 10000 names hold other packages.
    if (chosen.empty()) return false;
    // "oem2.inf" gives "oem2.PNF".
    std::string pnf = chosen.substr(0, chosen.size() - 4) + ".PNF";
    std::string image;
    std::string packaged =
        infDirectory.empty() ? std::string() : (fs::path(infDirectory) / (service + ".sys")).string();
    // A <service>.sys beside the INF is copied when it can be read; otherwise the image is
    // placeholder text.
    if (packaged.empty() || !ReadTextFile(packaged, &image)) image = "driver image of service " + service + "\n";
    // The first failed write stops the rest and the service is not registered; files already
    // written stay.
    if (!m_WriteNoFiles && (!WriteFile((infStore / chosen).string(), infBytes) ||
                            !WriteFile((infStore / pnf).string(), PnfBytes(chosen, infDirectory)) ||
                            !WriteFile((drivers / (service + ".sys")).string(), image))) {
        return false;
    }

    // An existing entry is reset to a running kernel driver, which also cancels a pending delete.
    CServiceEntry* entry = AddService(service);
    entry->state = SERVICE_STATE_RUNNING;
    entry->pendingQueries = 0;
    entry->type = WIN_SERVICE_KERNEL_DRIVER;
    entry->markedForDelete = false;
    entry->imagePath = "\\SystemRoot\\System32\\drivers\\" + service + ".sys";
    *oemName = chosen;
    *error = 0;
    return true;
}

uint32_t CPnpMachine::UpdateDriver(const std::string& hardwareId, const std::string& infPath, uint32_t flags,
                                   bool* rebootRequired) {
    *rebootRequired = false;
    // Checks run in order: flags, arguments, INF readable, target devices, service name; files are
    // touched only after all pass.
    if ((flags & ~KNOWN_INSTALL_FLAGS) != 0) return PNP_ERROR_INVALID_FLAGS;
    if (hardwareId.empty() || infPath.empty()) return PNP_ERROR_INVALID_PARAMETER;
    std::string native = NativePath(infPath);
    std::string infBytes;
    if (!ReadTextFile(native, &infBytes)) return PNP_ERROR_FILE_NOT_FOUND;

    // Targets are collected before installing, so an id that matches no present device fails
    // without writing files.
    std::vector<CDeviceNode*> targets;
    for (CDeviceNode& node : m_Devices) {
        if (node.present && CarriesHardwareId(node.profile.instanceId, hardwareId)) targets.push_back(&node);
    }
    if (targets.empty()) return PNP_ERROR_NO_SUCH_DEVINST;

    std::string service = InfServiceName(infBytes);
    if (service.empty()) service = DEFAULT_SERVICE;
    if (!ValidServiceName(service)) return PNP_ERROR_GENERAL_SYNTAX;

    std::string oemName;
    uint32_t error = 0;
    if (!InstallPackage(infBytes, fs::path(native).parent_path().string(), service, &oemName, &error)) return error;
    // Each node is rebound before StopServiceIfUnused, so it no longer counts as a user of its old
    // service.
    for (CDeviceNode* node : targets) {
        std::string previous = node->service;
        node->service = service;
        node->infPath = oemName;
        if (node->profile.managementProcessor) m_ChannelService = service;
        // Comparing ignoring case keeps a reinstall of the same service from stopping it.
        if (!EqualNoCase(previous, service)) StopServiceIfUnused(previous);
    }
    *rebootRequired = m_pFaults->updateDriverNeedsReboot;
    return 0;
}

uint32_t CPnpMachine::UninstallOemInf(const std::string& infName, bool* available) {
    *available = !m_pFaults->uninstallOemInfMissing;
    if (!*available) return PNP_ERROR_PROC_NOT_FOUND;
    // Names with a path separator or drive colon, and "." or "..", cannot leave the inf store.
    if (infName.empty() || infName.find_first_of("/\\:") != std::string::npos || infName == "." || infName == "..") {
        return PNP_ERROR_INVALID_PARAMETER;
    }
    for (const CDeviceNode& node : m_Devices) {
        // Only present devices block removal; RemoveDevice already clears an absent device's INF.
        if (node.present && EqualNoCase(node.infPath, infName)) return PNP_ERROR_INF_IN_USE_BY_DEVICES;
    }
    fs::path infStore = fs::path(m_WindowsDirectory) / "inf";
    std::error_code failure;
    if (!fs::is_regular_file(infStore / infName, failure)) return PNP_ERROR_FILE_NOT_FOUND;
    fs::remove(infStore / infName, failure);
    // "oem3.inf" gives "oem3.PNF": the last four characters are replaced; names of four characters
    // or fewer get ".PNF" appended.
    std::string pnf = infName.size() > 4 ? infName.substr(0, infName.size() - 4) + ".PNF" : infName + ".PNF";
    // Failures to remove either file are ignored and the call still succeeds.
    fs::remove(infStore / pnf, failure);
    return 0;
}

uint32_t CPnpMachine::OpenService(const std::string& name) const {
    const CServiceEntry* service = FindService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    // A service marked for delete cannot be opened.
    return service->markedForDelete ? PNP_ERROR_SERVICE_MARKED_FOR_DELETE : 0;
}

uint32_t CPnpMachine::QueryService(const std::string& name, uint32_t* state) const {
    *state = 0;
    const CServiceEntry* service = FindService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    *state = service->state;
    return 0;
}

uint32_t CPnpMachine::DeleteService(const std::string& name) {
    CServiceEntry* service = FindServiceEntry(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    // Asking twice to delete a running service fails with 1072 the second time.
    if (service->markedForDelete) return PNP_ERROR_SERVICE_MARKED_FOR_DELETE;
    // A running service goes once it stops, as the service control manager does it.
    if (service->state != SERVICE_STATE_STOPPED) {
        service->markedForDelete = true;
        return 0;
    }
    // A stopped service goes at once and the observer hears of it.
    RemoveService(service->name);
    return 0;
}

bool CPnpMachine::ChannelDriverInstalled() const {
    // The name must still be in the service list, not just remembered.
    return !m_ChannelService.empty() && FindService(m_ChannelService) != nullptr;
}

// Loaded needs all of: installed, no driverMissing fault, service running, and a present
// management processor device bound to it.
bool CPnpMachine::ChannelDriverLoaded() const {
    if (!ChannelDriverInstalled() || m_pFaults->driverMissing) return false;
    if (FindService(m_ChannelService)->state != SERVICE_STATE_RUNNING) return false;
    return std::any_of(m_Devices.begin(), m_Devices.end(), [&](const CDeviceNode& node) {
        return node.present && node.profile.managementProcessor && EqualNoCase(node.service, m_ChannelService);
    });
}

std::string CPnpMachine::ChannelDriverInf() const {
    for (const CDeviceNode& node : m_Devices) {
        // The first management processor device bound to the channel service with an INF wins;
        // presence is not checked.
        if (node.profile.managementProcessor && !node.infPath.empty() && EqualNoCase(node.service, m_ChannelService)) {
            return node.infPath;
        }
    }
    return std::string();
}

namespace {

// A device as state.json keeps it; which devices exist is the profile's.
struct CSavedDevice {
    // RestoreState matches this exactly, with case, unlike the case-insensitive lookups elsewhere.
    std::string instanceId;
    bool present = true;
    std::string service;
    std::string infPath;
};
// With defaults, a missing key keeps the member's initializer, so a saved device without "present"
// reads as present.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedDevice, instanceId, present, service, infPath)

struct CSavedPnp {
    std::string channelDriverService;
};
// A state without "channelDriverService" reads as an empty one.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedPnp, channelDriverService)

}  // namespace

// The state is written as text through ServiceStateText, so the file reads as the status does.
void to_json(json& saved, const CServiceEntry& service) {
    saved = {{"name", service.name},
             {"state", ServiceStateText(service.state)},
             {"markedForDelete", service.markedForDelete},
             {"imagePath", service.imagePath},
             {"displayName", service.displayName},
             {"type", service.type},
             {"pendingQueries", service.pendingQueries}};
}

void from_json(const json& saved, CServiceEntry& service) {
    // Each missing key falls back to a default-constructed entry's value.
    const CServiceEntry fresh;
    service.name = saved.value("name", fresh.name);
    // An unknown state text becomes 0, which RestoreState refuses.
    service.state = ServiceStateNumber(saved.value("state", ServiceStateText(fresh.state)));
    service.markedForDelete = saved.value("markedForDelete", fresh.markedForDelete);
    service.imagePath = saved.value("imagePath", fresh.imagePath);
    service.displayName = saved.value("displayName", fresh.displayName);
    service.type = saved.value("type", fresh.type);
    service.pendingQueries = saved.value("pendingQueries", fresh.pendingQueries);
}

json CPnpMachine::SaveState() const {
    json devices = json::array();
    for (const CDeviceNode& node : m_Devices) {
        devices.push_back(CSavedDevice{node.profile.instanceId, node.present, node.service, node.infPath});
    }
    // Converting the struct gives the top-level object with "channelDriverService"; devices and
    // services are added beside it.
    json state = CSavedPnp{m_ChannelService};
    state["devices"] = devices;
    // Each service goes through to_json above.
    state["services"] = m_Services;
    return state;
}

json CPnpMachine::DevicesStatus() const {
    json devices = json::array();
    for (const CDeviceNode& node : m_Devices) {
        devices.push_back({{"instanceId", node.profile.instanceId},
                           {"present", node.present},
                           {"managementProcessor", node.profile.managementProcessor},
                           {"service", node.service},
                           {"infPath", node.infPath}});
    }
    return devices;
}

// Unlike SaveState, the status leaves out type and pendingQueries.
json CPnpMachine::ServicesStatus() const {
    json services = json::array();
    for (const CServiceEntry& service : m_Services) {
        services.push_back({{"name", service.name},
                            {"state", ServiceStateText(service.state)},
                            {"markedForDelete", service.markedForDelete},
                            {"displayName", service.displayName},
                            {"imagePath", service.imagePath}});
    }
    return services;
}

// Everything is read into local copies and committed only at the end, so a bad entry leaves the
// machine as it was; a missing "services" key gives an empty service list.
bool CPnpMachine::RestoreState(const json& state, std::string* error) {
    std::vector<CServiceEntry> services;
    auto savedServices = state.find("services");
    if (savedServices != state.end()) {
        if (!savedServices->is_array()) {
            *error = "state: \"services\" must be a list";
            return false;
        }
        for (const json& item : *savedServices) {
            CServiceEntry service;
            // An empty name or an unknown state text (0) makes the entry bad.
            if (!ReadState(item, &service) || service.name.empty() || service.state == 0) {
                *error = "state: a bad service entry";
                return false;
            }
            services.push_back(service);
        }
    }
    // Starting from the current nodes, a device the saved state does not mention keeps its current
    // values, and saved ids not in the profile match nothing.
    std::vector<CDeviceNode> devices = m_Devices;
    auto savedDevices = state.find("devices");
    if (savedDevices != state.end()) {
        if (!savedDevices->is_array()) {
            *error = "state: \"devices\" must be a list";
            return false;
        }
        // Devices the profile no longer lists are forgotten; new ones start present.
        for (const json& item : *savedDevices) {
            CSavedDevice saved;
            if (!ReadState(item, &saved)) {
                *error = "state: a bad device entry";
                return false;
            }
            for (CDeviceNode& node : devices) {
                // When two saved entries have the same id, the later one wins.
                if (node.profile.instanceId != saved.instanceId) continue;
                node.present = saved.present;
                node.service = saved.service;
                node.infPath = saved.infPath;
            }
        }
    }
    CSavedPnp saved;
    // Read from the top-level object itself, not from a nested key.
    if (!ReadState(state, &saved)) {
        *error = "\"channelDriverService\" must be a text";
        return false;
    }
    // The lists are replaced wholesale, and the service observer is not told of the change.
    m_Devices = std::move(devices);
    m_Services = std::move(services);
    m_ChannelService = saved.channelDriverService;
    return true;
}

}  // namespace sim

/*
 * Models the service control manager, the registry and a few system queries of the simulated
 * Windows machine, answering each call with a Windows error code. Service records live in the
 * CPnpMachine. This class keeps a key for each service under
 * HKLM\System\CurrentControlSet\Services in its own CRegistryTree, kept in step through the
 * observer the constructor installs. The fault plan steers outcomes: pending counts make a start
 * or stop take several QueryService calls to settle, name lists make stops refuse or never finish,
 * and serviceDatabaseLocked refuses the database lock. The lock and the enabled privileges belong
 * to a connection and are released by Disconnect. AddOps maps wire ops onto these methods, and
 * SaveState and RestoreState keep the restart count and the registry.
 */
#include "sim/windows/windows_services.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ostream>

#include "sim/config/json_values.h"
#include "sim/windows/windows_errors.h"
#include "sim/no_case.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;
using os::simwire::Op;

namespace {

// StartService refuses any service whose Start value is this; new keys get Start 3 instead.
constexpr uint32_t START_DISABLED = 4;
constexpr uint32_t WIN_ERROR_CONTROL_NORMAL = 1;
// The only privilege Restart checks for.
constexpr const char* SHUTDOWN_PRIVILEGE = "SeShutdownPrivilege";

// Fault plan lists are matched without regard to case.
bool Listed(const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return EqualNoCase(item, name); });
}

}  // namespace

// The path is relative to HKLM, so callers pass root 0.
std::string ServiceKeyPath(const std::string& name) { return "System\\CurrentControlSet\\Services\\" + name; }

CWindowsServices::CWindowsServices(const CWindowsProfile& profile, CPnpMachine* pnp, CFaultPlan* faults,
                                   std::function<std::string(const std::string&)> imageFile)
    : m_Profile(profile), m_pPnp(pnp), m_pFaults(faults), m_ImageFile(std::move(imageFile)) {
    // The pnp model calls ServiceAdded as services come and go, so the registry keys follow its
    // service list. The callback captures this, so it must not be called after this object is
    // destroyed.
    m_pPnp->SetServiceObserver([this](const std::string& name, bool added) { ServiceAdded(name, added); });
}

// The service control manager keeps a service's key beside it.
void CWindowsServices::ServiceAdded(const std::string& name, bool added) {
    // A removed service loses its whole key tree. On addition, values already present are kept, so
    // a Type or Start set earlier by the profile or a client survives. Only missing values get
    // defaults: the service's type (a kernel driver when the pnp model has no entry), Start 3, and
    // normal ErrorControl.
    std::string path = ServiceKeyPath(name);
    if (!added) {
        m_Registry.RemoveTree(0, path);
        return;
    }
    m_Registry.Create(0, path);
    const CServiceEntry* service = m_pPnp->FindService(name);
    uint32_t ignored = 0;
    if (!m_Registry.Dword(0, path, "Type", &ignored)) {
        m_Registry.SetDword(0, path, "Type", service != nullptr ? service->type : WIN_SERVICE_KERNEL_DRIVER);
    }
    if (!m_Registry.Dword(0, path, "Start", &ignored)) m_Registry.SetDword(0, path, "Start", 3);
    if (!m_Registry.Dword(0, path, "ErrorControl", &ignored)) {
        m_Registry.SetDword(0, path, "ErrorControl", WIN_ERROR_CONTROL_NORMAL);
    }
}

// The profile's registry keys go in before AddServiceKeys fills in defaults, so profile values
// win. Profile services come last, and their Type and Start are written over whatever was there.
bool CWindowsServices::ApplyProfile(std::string* error) {
    // Every Windows machine has these.
    m_Registry.Create(0, "Software");
    m_Registry.Create(0, "System\\CurrentControlSet\\Services");
    if (!m_Registry.AddKeys(m_Profile.registry, error)) return false;
    // Every service the pnp model already holds gets its key and any missing default values.
    AddServiceKeys();
    for (const CServiceProfile& profile : m_Profile.services) {
        CServiceEntry* service = m_pPnp->AddService(profile.name);
        service->displayName = profile.displayName.empty() ? profile.name : profile.displayName;
        service->imagePath = profile.imagePath;
        service->type = profile.type;
        service->state = profile.running ? SERVICE_STATE_RUNNING : SERVICE_STATE_STOPPED;
        // Cleared so that a service taken from the profile is never left marked for deletion.
        service->markedForDelete = false;
        m_Registry.SetDword(0, ServiceKeyPath(profile.name), "Type", profile.type);
        m_Registry.SetDword(0, ServiceKeyPath(profile.name), "Start", profile.start);
    }
    return true;
}

void CWindowsServices::AddServiceKeys() {
    for (const CServiceEntry& service : m_pPnp->Services()) ServiceAdded(service.name, true);
}

void CWindowsServices::SetFirmwareTableSource(std::function<std::vector<uint8_t>(uint32_t, uint32_t)> source) {
    m_FirmwareTables = std::move(source);
}

// The lock is released only if this connection held it. The connection's enabled privileges are
// also dropped, so a client that reconnects must enable them again.
void CWindowsServices::Disconnect(uint64_t connection) {
    if (m_LockOwner == connection) {
        m_LockOwner = 0;
        m_Lock = 0;
    }
    m_Privileges.erase(connection);
}

uint32_t CWindowsServices::OpenService(const std::string& name) const { return m_pPnp->OpenService(name); }

// Each query of a pending service uses up one of its pendingQueries, and once none remain the
// state settles. With serviceStartPending 2, StartService sets START_PENDING with a count of 2.
// The first two queries then report start pending, and the third reports running.
uint32_t CWindowsServices::QueryService(const std::string& name, uint32_t* state) {
    *state = 0;
    CServiceEntry* service = m_pPnp->MutableService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    bool pending = service->state == SERVICE_STATE_START_PENDING || service->state == SERVICE_STATE_STOP_PENDING;
    // A service that never stops stays stop-pending while the fault holds.
    if (service->state == SERVICE_STATE_STOP_PENDING && Listed(m_pFaults->serviceNeverStops, service->name)) {
        pending = false;
    }
    if (pending && service->pendingQueries > 0) {
        --service->pendingQueries;
    } else if (pending) {
        service->state = service->state == SERVICE_STATE_START_PENDING ? SERVICE_STATE_RUNNING : SERVICE_STATE_STOPPED;
        // A stop that settles on a service marked for deletion removes it. *state is set first,
        // and the method returns without reading service again.
        if (service->state == SERVICE_STATE_STOPPED && service->markedForDelete) {
            *state = SERVICE_STATE_STOPPED;
            m_pPnp->RemoveService(name);
            return 0;
        }
    }
    *state = service->state;
    return 0;
}

uint32_t CWindowsServices::QueryServiceConfig(const std::string& name, std::string* imagePath) const {
    imagePath->clear();
    const CServiceEntry* service = m_pPnp->FindService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    *imagePath = service->imagePath;
    return 0;
}

uint32_t CWindowsServices::DeleteService(const std::string& name) { return m_pPnp->DeleteService(name); }

// Checks run in order: name, image path, existing service, then display names. The display name,
// or the name when none is given, may not equal any other service's name or display name, ignoring
// case.
uint32_t CWindowsServices::CreateService(const std::string& name, const std::string& displayName,
                                         const std::string& imagePath) {
    if (!ServiceNameAcceptable(name)) return WIN_ERROR_INVALID_NAME;
    if (imagePath.empty()) return WIN_ERROR_INVALID_PARAMETER;
    const CServiceEntry* existing = m_pPnp->FindService(name);
    if (existing != nullptr)
        return existing->markedForDelete ? PNP_ERROR_SERVICE_MARKED_FOR_DELETE : WIN_ERROR_SERVICE_EXISTS;
    std::string display = displayName.empty() ? name : displayName;
    for (const CServiceEntry& other : m_pPnp->Services()) {
        if (EqualNoCase(other.displayName, display) || EqualNoCase(other.name, display)) {
            return WIN_ERROR_DUPLICATE_SERVICE_NAME;
        }
    }
    CServiceEntry* service = m_pPnp->AddService(name);
    service->displayName = display;
    service->imagePath = imagePath;
    service->type = WIN_SERVICE_KERNEL_DRIVER;
    service->state = SERVICE_STATE_STOPPED;
    // Start 3 matches the default ServiceAdded uses and keeps the new service off START_DISABLED.
    m_Registry.SetDword(0, ServiceKeyPath(name), "Type", WIN_SERVICE_KERNEL_DRIVER);
    m_Registry.SetDword(0, ServiceKeyPath(name), "Start", 3);
    return 0;
}

// Checks run in order. A missing service, a deletion mark or a wrong state is reported before the
// database lock, and the lock blocks only connections other than its holder. A missing Start value
// counts as startable. The image path must resolve through m_ImageFile to a regular file on the
// host, and a filesystem error counts as no file.
uint32_t CWindowsServices::StartService(uint64_t connection, const std::string& name) {
    CServiceEntry* service = m_pPnp->MutableService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    if (service->markedForDelete) return PNP_ERROR_SERVICE_MARKED_FOR_DELETE;
    if (service->state == SERVICE_STATE_RUNNING || service->state == SERVICE_STATE_START_PENDING) {
        return WIN_ERROR_SERVICE_ALREADY_RUNNING;
    }
    if (service->state == SERVICE_STATE_STOP_PENDING) return WIN_ERROR_SERVICE_CANNOT_ACCEPT_CONTROL;
    if (m_LockOwner != 0 && m_LockOwner != connection) return WIN_ERROR_SERVICE_DATABASE_LOCKED;
    uint32_t start = 3;
    if (m_Registry.Dword(0, ServiceKeyPath(service->name), "Start", &start) && start == START_DISABLED) {
        return WIN_ERROR_SERVICE_DISABLED;
    }
    std::string file = m_ImageFile ? m_ImageFile(service->imagePath) : std::string();
    std::error_code failure;
    if (file.empty() || !fs::is_regular_file(file, failure)) return WIN_ERROR_FILE_NOT_FOUND;
    // A pending fault is used once: this start waits that many queries, and the count is reset so
    // later starts run at once.
    if (m_pFaults->serviceStartPending > 0) {
        service->state = SERVICE_STATE_START_PENDING;
        service->pendingQueries = m_pFaults->serviceStartPending;
        m_pFaults->serviceStartPending = 0;
    } else {
        service->state = SERVICE_STATE_RUNNING;
    }
    return 0;
}

// On a refusal, *state reports the state before the call; on success, it reports the new state.
uint32_t CWindowsServices::StopService(const std::string& name, uint32_t* state) {
    *state = 0;
    CServiceEntry* service = m_pPnp->MutableService(name);
    if (service == nullptr) return PNP_ERROR_SERVICE_DOES_NOT_EXIST;
    *state = service->state;
    if (service->state == SERVICE_STATE_STOPPED) return WIN_ERROR_SERVICE_NOT_ACTIVE;
    if (service->state != SERVICE_STATE_RUNNING) return WIN_ERROR_SERVICE_CANNOT_ACCEPT_CONTROL;
    if (Listed(m_pFaults->serviceStopRefused, service->name)) return WIN_ERROR_INVALID_SERVICE_CONTROL;
    // The service goes stop-pending with no query count; QueryService then keeps it pending for as
    // long as its name stays listed.
    if (Listed(m_pFaults->serviceNeverStops, service->name)) {
        service->state = SERVICE_STATE_STOP_PENDING;
        service->pendingQueries = 0;
        *state = service->state;
        return 0;
    }
    if (m_pFaults->serviceStopPending > 0) {
        service->state = SERVICE_STATE_STOP_PENDING;
        service->pendingQueries = m_pFaults->serviceStopPending;
        m_pFaults->serviceStopPending = 0;
        *state = service->state;
        return 0;
    }
    service->state = SERVICE_STATE_STOPPED;
    *state = SERVICE_STATE_STOPPED;
    // A service marked for deletion is removed once it has stopped, either here or when a pending
    // stop settles in QueryService.
    if (service->markedForDelete) m_pPnp->RemoveService(name);
    return 0;
}

// The serviceDatabaseLocked fault is consulted before the real lock, and Status reports that
// fault's count as refusals left. A connection that already holds the lock is refused too. Each
// grant takes the next number from m_NextLock.
uint32_t CWindowsServices::LockDatabase(uint64_t connection, uint64_t* lock) {
    *lock = 0;
    if (TakeCount(&m_pFaults->serviceDatabaseLocked)) return WIN_ERROR_SERVICE_DATABASE_LOCKED;
    if (m_LockOwner != 0) return WIN_ERROR_SERVICE_DATABASE_LOCKED;
    m_LockOwner = connection;
    m_Lock = m_NextLock++;
    *lock = m_Lock;
    return 0;
}

uint32_t CWindowsServices::UnlockDatabase(uint64_t connection, uint64_t lock) {
    // Only the holding connection, giving the exact number it received, can unlock. Any other
    // attempt gets INVALID_SERVICE_LOCK, and the lock stays held.
    if (m_LockOwner == 0 || m_LockOwner != connection || m_Lock != lock) return WIN_ERROR_INVALID_SERVICE_LOCK;
    m_LockOwner = 0;
    m_Lock = 0;
    return 0;
}

// imagePath may be null when only the yes-or-no answer is wanted.
bool CWindowsServices::ServiceRunning(const std::string& name, std::string* imagePath) const {
    const CServiceEntry* service = m_pPnp->FindService(name);
    if (service == nullptr || service->state != SERVICE_STATE_RUNNING) return false;
    if (imagePath != nullptr) *imagePath = service->imagePath;
    return true;
}

uint32_t CWindowsServices::DriveType(char letter) const {
    // The letter is upper-cased before lookup, so "c" and "C" give the same answer. Letters
    // missing from the profile answer WIN_DRIVE_NO_ROOT_DIR.
    auto found = m_Profile.drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    return found == m_Profile.drives.end() ? WIN_DRIVE_NO_ROOT_DIR : found->second;
}

uint32_t CWindowsServices::EnablePrivilege(uint64_t connection, const std::string& name) {
    // Any name of the form Se...Privilege with at least one character in the middle is accepted.
    // "SeShutdownPrivilege" passes, but the 11-character "SePrivilege" does not. A name enabled
    // twice is kept once in the connection's set.
    bool known =
        name.size() > 11 && name.compare(0, 2, "Se") == 0 && name.compare(name.size() - 9, 9, "Privilege") == 0;
    if (!known) return WIN_ERROR_NO_SUCH_PRIVILEGE;
    // The fault is checked after the name, so an unknown name still gets NO_SUCH_PRIVILEGE while
    // the fault holds.
    if (m_pFaults->privilegeNotHeld) return WIN_ERROR_NOT_ALL_ASSIGNED;
    m_Privileges[connection].insert(name);
    return 0;
}

// A restart is recorded, never carried out: the machine's clients go on.
uint32_t CWindowsServices::Restart(uint64_t connection) {
    auto privileges = m_Privileges.find(connection);
    if (privileges == m_Privileges.end() || privileges->second.count(SHUTDOWN_PRIVILEGE) == 0) {
        return WIN_ERROR_PRIVILEGE_NOT_HELD;
    }
    // Only the counter changes; SaveState keeps it and Status reports it.
    ++m_Restarts;
    return 0;
}

namespace {

// A whole request is answered; a garbled one ends the connection.
Verdict Answered(const CWireRequest& request) { return request.Complete() ? Verdict::Reply : Verdict::Drop; }

}  // namespace

// Handlers read every argument before checking Complete and call the model only for a whole
// request, so a garbled request changes nothing before its connection is dropped. The handlers
// whose reply is a single error code use Answered.
void CWindowsServices::AddOps(COpTable* table) {
    table->Add(Op::QueryService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint32_t state = 0;
        r.out.U32(QueryService(name, &state));
        r.out.U32(state);
        return Verdict::Reply;
    });
    table->Add(Op::CreateService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        std::string display = r.in.Text();
        std::string image = r.in.Text();
        if (r.Complete()) r.out.U32(CreateService(name, display, image));
        return Answered(r);
    });
    table->Add(Op::QueryServiceConfig, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        std::string imagePath;
        r.out.U32(QueryServiceConfig(name, &imagePath));
        r.out.Text(imagePath);
        return Verdict::Reply;
    });
    table->Add(Op::StartService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (r.Complete()) r.out.U32(StartService(r.connection, name));
        return Answered(r);
    });
    table->Add(Op::StopService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint32_t state = 0;
        r.out.U32(StopService(name, &state));
        r.out.U32(state);
        return Verdict::Reply;
    });
    // This op takes no arguments. The 64-bit lock number follows the error code and is 0 when the
    // lock is refused.
    table->Add(Op::LockServices, [this](CWireRequest& r) {
        if (!r.Complete()) return Verdict::Drop;
        uint64_t lock = 0;
        r.out.U32(LockDatabase(r.connection, &lock));
        r.out.U64(lock);
        return Verdict::Reply;
    });
    table->Add(Op::UnlockServices, [this](CWireRequest& r) {
        uint64_t lock = r.in.U64();
        if (r.Complete()) r.out.U32(UnlockDatabase(r.connection, lock));
        return Answered(r);
    });
    // These four ops share one shape: a root and a path in, one error code out. Only DeleteKey
    // consults both fault lists, and SetNullAccessList is the last branch of the chain.
    for (Op keyOp : {Op::OpenKey, Op::CreateKey, Op::DeleteKey, Op::SetNullAccessList}) {
        table->Add(keyOp, [this, keyOp](CWireRequest& r) {
            uint32_t root = r.in.U32();
            std::string path = r.in.Text();
            if (!r.Complete()) return Verdict::Drop;
            r.out.U32(keyOp == Op::OpenKey     ? m_Registry.Open(root, path)
                      : keyOp == Op::CreateKey ? m_Registry.Create(root, path)
                      : keyOp == Op::DeleteKey ? m_Registry.Delete(root, path, m_pFaults->registryDeleteDenied,
                                                                   m_pFaults->registryDeleteRefused)
                                               : m_Registry.SetNullAccessList(root, path));
            return Verdict::Reply;
        });
    }
    table->Add(Op::SetDword, [this](CWireRequest& r) {
        uint32_t root = r.in.U32();
        std::string path = r.in.Text();
        std::string name = r.in.Text();
        uint32_t value = r.in.U32();
        if (r.Complete()) r.out.U32(m_Registry.SetDword(root, path, name, value));
        return Answered(r);
    });
    table->Add(Op::QueryDword, [this](CWireRequest& r) {
        uint32_t root = r.in.U32();
        std::string path = r.in.Text();
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint32_t value = 0;
        // A missing key answers KEY_DELETED and a missing value answers FILE_NOT_FOUND; in both
        // cases the value sent is 0.
        uint32_t error = m_Registry.Open(root, path) == 0 ? 0 : REG_ERROR_KEY_DELETED;
        if (error == 0 && !m_Registry.Dword(root, path, name, &value)) error = REG_ERROR_FILE_NOT_FOUND;
        r.out.U32(error);
        r.out.U32(value);
        return Verdict::Reply;
    });
    table->Add(Op::EnumerateKey, [this](CWireRequest& r) {
        uint32_t root = r.in.U32();
        std::string path = r.in.Text();
        uint32_t index = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        std::string subkey;
        r.out.U32(m_Registry.Enumerate(root, path, index, &subkey));
        r.out.Text(subkey);
        return Verdict::Reply;
    });
    table->Add(Op::GetKeySecurity, [this](CWireRequest& r) {
        uint32_t root = r.in.U32();
        std::string path = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        std::vector<uint8_t> descriptor;
        // Only the denied list shapes the descriptor. On an error zero bytes are sent, because
        // Security clears the descriptor first.
        r.out.U32(m_Registry.Security(root, path, m_pFaults->registryDeleteDenied, &descriptor));
        r.out.Bytes(descriptor.data(), static_cast<uint32_t>(descriptor.size()));
        return Verdict::Reply;
    });
    table->Add(Op::SetKeySecurity, [this](CWireRequest& r) {
        uint32_t root = r.in.U32();
        std::string path = r.in.Text();
        std::vector<uint8_t> descriptor = r.in.Bytes();
        if (r.Complete()) r.out.U32(m_Registry.SetSecurity(root, path, descriptor));
        return Answered(r);
    });
    table->Add(Op::DriveType, [this](CWireRequest& r) {
        uint8_t letter = r.in.U8();
        if (r.Complete()) r.out.U32(DriveType(static_cast<char>(letter)));
        return Answered(r);
    });
    table->Add(Op::FirmwareTable, [this](CWireRequest& r) {
        uint32_t provider = r.in.U32();
        uint32_t id = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        // This reply carries no error code, only the bytes. Without a source it sends zero bytes.
        std::vector<uint8_t> found = m_FirmwareTables ? m_FirmwareTables(provider, id) : std::vector<uint8_t>();
        r.out.Bytes(found.data(), static_cast<uint32_t>(found.size()));
        return Verdict::Reply;
    });
    table->Add(Op::EnablePrivilege, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (r.Complete()) r.out.U32(EnablePrivilege(r.connection, name));
        return Answered(r);
    });
    table->Add(Op::Restart, [this](CWireRequest& r) {
        if (r.Complete()) r.out.U32(Restart(r.connection));
        return Answered(r);
    });
}

namespace {

// The registry is saved beside these, in its own form.
struct CSavedWindows {
    // restarts is the only field; the registry is written beside it under "registry".
    uint32_t restarts = 0;
};
// With the WITH_DEFAULT form, a state that lacks restarts reads as 0.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedWindows, restarts)

}  // namespace

// The struct's JSON object becomes the state, and the registry is added to it as one more member.
json CWindowsServices::SaveState() const {
    json state = CSavedWindows{m_Restarts};
    state["registry"] = m_Registry.Save();
    return state;
}

// restarts is checked before the registry is touched. A failing registry restore still leaves the
// registry cleared, while m_Restarts keeps its old value.
bool CWindowsServices::RestoreState(const json& state, std::string* error) {
    if (!state.is_object()) {
        *error = "state: \"windows\" must be an object";
        return false;
    }
    CSavedWindows saved;
    if (!ReadState(state, &saved)) {
        *error = "\"restarts\" must be a number from 0 to 4294967295";
        return false;
    }
    auto registry = state.find("registry");
    // A state without "registry" leaves the current registry untouched.
    if (registry != state.end() && !m_Registry.Restore(*registry, error)) return false;
    m_Restarts = saved.restarts;
    return true;
}

// Uses Save's registry form, so PrintWindowsStatus reads "keys" and "nullAccessLists" the same way
// a saved state has them.
json CWindowsServices::Status() const {
    json drives = json::object();
    for (const auto& drive : m_Profile.drives) drives[std::string(1, drive.first) + ":"] = DriveTypeName(drive.second);
    return {
        {"registry", m_Registry.Save()},
        {"drives", drives},
        {"serviceDatabaseLock", {{"held", m_LockOwner != 0}, {"refusalsLeft", m_pFaults->serviceDatabaseLocked}}},
        {"restarts", m_Restarts},
    };
}

// member yields null JSON for a missing name. A missing or mistyped drives, lock or registry
// member therefore prints nothing or "empty", and a missing restarts member prints "null".
void PrintWindowsStatus(const json& status, std::ostream& out) {
    auto member = [&](const char* name) { return status.contains(name) ? status[name] : json(); };
    json drives = member("drives");
    out << "Drives:";
    if (drives.is_object()) {
        for (auto drive = drives.begin(); drive != drives.end(); ++drive) {
            out << " " << drive.key() << " " << (drive.value().is_string() ? drive.value().get<std::string>() : "?");
        }
    }
    out << "\n";
    json lock = member("serviceDatabaseLock");
    if (lock.is_object()) {
        bool held = lock.value("held", false);
        out << "Service database lock: " << (held ? "held" : "free");
        // refusalsLeft is the fault's remaining count; it says nothing about whether a connection
        // holds the lock.
        uint64_t refusals = lock.value("refusalsLeft", 0u);
        if (refusals > 0) out << ", held by another process for the next " << refusals << " requests";
        out << "\n";
    }
    out << "Restarts requested: " << member("restarts").dump() << "\n";
    json registry = member("registry");
    json keys = registry.is_object() && registry.contains("keys") ? registry["keys"] : json::object();
    json open =
        registry.is_object() && registry.contains("nullAccessLists") ? registry["nullAccessLists"] : json::array();
    out << "Registry:" << (keys.empty() ? " empty" : "") << "\n";
    for (auto key = keys.begin(); key != keys.end(); ++key) {
        out << "  " << key.key();
        for (auto value = key.value().begin(); value != key.value().end(); ++value) {
            out << "  " << value.key() << "=" << value.value().dump();
        }
        // A key is marked when its name appears in nullAccessLists; the match is exact, case
        // included.
        if (std::find(open.begin(), open.end(), json(key.key())) != open.end()) out << "  (null access list)";
        out << "\n";
    }
}

}  // namespace sim

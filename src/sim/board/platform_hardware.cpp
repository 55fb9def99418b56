/*
 * Decides whether the system I/O and health devices can be opened, hands out handles for them in
 * the machine's handle table, and routes control requests either to the health driver or to a
 * physical memory read. The system I/O device's presence is recomputed on each query: the service
 * probe is asked and its image path is mapped to a native file. Stopping the service or removing
 * the file therefore takes effect on the next open or control. Only the health driver's state is
 * saved, since physical memory is built from the profile in the constructor.
 */
#include "sim/board/platform_hardware.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "sim/windows/pnp_machine.h"
#include "sim/board/smbios_image.h"
#include "sim/windows/windows_errors.h"
#include "sim/machine_handles.h"
#include "sim/no_case.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Request fields are decoded lowest byte first.
uint32_t Get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
           (static_cast<uint32_t>(at[3]) << 24);
}

uint64_t Get64(const uint8_t* at) { return Get32(at) | (static_cast<uint64_t>(Get32(at + 4)) << 32); }

// Walks the path from the root, taking in each directory the entry whose
// name matches without regard to case where the exact one is missing, as
// Windows finds its files.
std::string ResolveNoCase(const fs::path& path) {
    fs::path resolved = path.root_path();
    for (const fs::path& part : path.relative_path()) {
        fs::path exact = resolved / part;
        std::error_code failure;
        // The error_code overloads keep a missing or unreadable directory from throwing. An exact
        // hit, or a parent that is not a directory, keeps the exact name, and later parts continue
        // from it.
        if (fs::exists(exact, failure) || !fs::is_directory(resolved, failure)) {
            resolved = exact;
            continue;
        }
        fs::path match = exact;
        // The first case-insensitive match in iteration order is taken. With none, the exact name
        // stays and the final path simply does not exist.
        for (const fs::directory_entry& entry : fs::directory_iterator(resolved, failure)) {
            if (EqualNoCase(entry.path().filename().string(), part.string())) {
                match = entry.path();
                break;
            }
        }
        resolved = match;
    }
    return resolved.string();
}

}  // namespace

std::string ServiceImageFile(const std::string& windowsDirectory, const std::string& imagePath) {
    std::string path = imagePath;
    StripPrefixNoCase(&path, "\\??\\");
    // The empty case returns here, before path[0] is read below.
    if (path.empty() || path.compare(0, 2, "\\\\") == 0) return std::string();  // a share: nothing here
    std::string native;
    if (StripPrefixNoCase(&path, "\\SystemRoot\\") || StripPrefixNoCase(&path, "%SystemRoot%\\") ||
        StripPrefixNoCase(&path, "%windir%\\")) {
        native = windowsDirectory + "/" + NativePath(path);
    } else if (path[0] == '\\' || (path.size() >= 2 && path[1] == ':')) {
        native = NativePath(path);
    } else {
        // The service manager takes a relative image path from the Windows directory.
        native = windowsDirectory + "/" + NativePath(path);
    }
    // Normalising removes . and .. parts; a result that is still relative cannot be resolved and
    // yields empty.
    fs::path normal = fs::path(native).lexically_normal();
    if (!normal.is_absolute()) return std::string();
    return ResolveNoCase(normal);
}

CPlatformHardware::CPlatformHardware(const CSystemProfile& system, bool healthDriver, std::string windowsDirectory,
                                     CFaultPlan* faults, ServiceProbe sysioService, CHandleTable* handles)
    : m_System(system),
      m_HealthDriverPresent(healthDriver),
      m_WindowsDirectory(std::move(windowsDirectory)),
      m_pFaults(faults),
      m_SysioService(std::move(sysioService)),
      m_pHandles(handles),
      m_Memory(system),
      m_Health(faults) {}

PlatformDevice CPlatformHardware::DeviceNamed(const std::string& name) {
    if (EqualNoCase(name, SYSIO_DEVICE)) return PlatformDevice::SystemIo;
    if (EqualNoCase(name, HEALTH_DEVICE)) return PlatformDevice::Health;
    return PlatformDevice::None;
}

bool CPlatformHardware::SystemIoAvailable(std::string* imagePath, std::string* reason) const {
    imagePath->clear();
    if (m_RealDrivers) {
        *reason = "reached through the system's own driver";
        return true;
    }
    // The probe is called on every check, so the answer follows the service's current state.
    if (!m_SysioService || !m_SysioService(imagePath)) {
        *reason = "the service mrxsysio does not run";
        return false;
    }
    std::string file = ServiceImageFile(m_WindowsDirectory, *imagePath);
    std::error_code failure;
    if (file.empty() || !fs::is_regular_file(file, failure)) {
        *reason = "its image file " + (file.empty() ? *imagePath : file) + " does not exist";
        return false;
    }
    *reason = "served from " + file;
    return true;
}

bool CPlatformHardware::Present(PlatformDevice device) const {
    switch (device) {
        case PlatformDevice::SystemIo: {
            std::string imagePath;
            std::string reason;
            return SystemIoAvailable(&imagePath, &reason);
        }
        case PlatformDevice::Health:
            return m_HealthDriverPresent;
        case PlatformDevice::None:
            break;
    }
    return false;
}

uint32_t CPlatformHardware::Control(PlatformDevice device, uint32_t code, const std::vector<uint8_t>& in,
                                    const std::vector<uint8_t>* outInitial, uint32_t outCapacity,
                                    std::vector<uint8_t>* out, std::vector<uint8_t>* inAfter, bool* answeredIn,
                                    bool* changed) {
    *answeredIn = false;
    *changed = false;
    if (device == PlatformDevice::Health) {
        return m_Health.Control(code, in, outInitial, outCapacity, out, inAfter, answeredIn, changed);
    }
    // Any code other than the memory read, or any device other than the two, fails with
    // ERROR_INVALID_FUNCTION.
    if (device != PlatformDevice::SystemIo || code != SYSIO_IOCTL_READ_MEMORY) return WIN_ERROR_INVALID_FUNCTION;
    if (in.size() != SYSIO_READ_REQUEST_SIZE) return WIN_ERROR_INVALID_PARAMETER;
    // The address is in bytes 0-7 and the length in bytes 8-11; any further bytes of the request
    // are not read.
    uint64_t address = Get64(&in[0]);
    uint32_t length = Get32(&in[8]);
    // A length of 0x1000 with an output buffer of 0x800 bytes fails here, as does any length above
    // 1 MiB.
    if (length == 0 || length > outCapacity || length > MAX_PHYSICAL_READ) return WIN_ERROR_INVALID_PARAMETER;
    out->resize(length);
    m_Memory.Read(address, out->data(), length);
    return 0;
}

std::vector<uint8_t> CPlatformHardware::FirmwareTable(uint32_t provider, uint32_t id) {
    if (provider != FIRMWARE_PROVIDER_RSMB || id != 0) return {};
    uint32_t filler = 0;
    // While TakeCount grants the fault, the filler alternates between 16 and 32 bytes by the
    // parity of the count TakeCount leaves, and it is never the normal 0.
    if (TakeCount(&m_pFaults->firmwareTableResizes)) {
        // Consecutive requests while the fault lasts differ, and so does the
        // last of them from the next normal one.
        filler = 16 * (1 + m_pFaults->firmwareTableResizes % 2);
    }
    return BuildFirmwareTable(m_System, filler);
}

uint32_t CPlatformHardware::OpenDevice(uint64_t connection, PlatformDevice device, uint64_t* handle) {
    *handle = 0;
    if (!Present(device)) return WIN_ERROR_FILE_NOT_FOUND;
    // The nothrow allocation turns running out of memory into ERROR_NOT_ENOUGH_MEMORY instead of
    // an exception.
    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    opened->kind = HandleKind::Platform;
    opened->platform = device;
    *handle = m_pHandles->Add(connection, std::move(opened));
    return 0;
}

bool CPlatformHardware::ControlHandle(uint64_t connection, uint64_t handle, uint32_t code,
                                      const std::vector<uint8_t>& in, const std::vector<uint8_t>* outInitial,
                                      uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<uint8_t>* inAfter,
                                      bool* answeredIn, uint32_t* error, bool* changed) {
    *answeredIn = false;
    *changed = false;
    CHandle* target = m_pHandles->Find(connection, handle);
    // Only a missing handle or one of another kind gives false; every platform handle gets an
    // answer in *error.
    if (target == nullptr || target->kind != HandleKind::Platform) return false;
    // A driver whose service stopped after the open has lost its device.
    if (!Present(target->platform)) {
        *error = WIN_ERROR_DEVICE_NOT_CONNECTED;
        return true;
    }
    *error = Control(target->platform, code, in, outInitial, outCapacity, out, inAfter, answeredIn, changed);
    return true;
}

json CPlatformHardware::SaveState() const { return {{"healthDriver", m_Health.SaveState()}}; }

bool CPlatformHardware::RestoreState(const json& state, std::string* error) {
    if (!state.is_object()) {
        *error = "state: \"platform\" must be an object";
        return false;
    }
    auto health = state.find("healthDriver");
    // A state without "healthDriver" leaves the health driver as it is and succeeds.
    return health == state.end() || m_Health.RestoreState(*health, error);
}

json CPlatformHardware::Status() const {
    json system = m_System.ToJson();
    // The raw patch bytes are dropped from the status. The addresses below are absolute, base plus
    // the profile's offset, or null when that structure is absent.
    system.erase("biosAreaBytes");
    system["smbiosVersion"] = std::to_string(SMBIOS_MAJOR) + "." + std::to_string(SMBIOS_MINOR);
    system["entryPointAddress"] =
        m_System.entryPoint ? json(BIOS_AREA_BASE + m_System.entryPointOffset) : json(nullptr);
    system["tableAddress"] = SMBIOS_TABLE_ADDRESS;
    system["romHeaderAddress"] = m_System.romHeader ? json(BIOS_AREA_BASE + m_System.romHeaderOffset) : json(nullptr);

    std::string imagePath;
    std::string reason;
    bool available = SystemIoAvailable(&imagePath, &reason);
    json health = m_Health.Status();
    health["present"] = m_HealthDriverPresent;
    return {
        {"system", system},
        {"systemIoDevice", {{"available", available}, {"imagePath", imagePath}, {"reason", reason}}},
        {"healthDriver", health},
    };
}

}  // namespace sim

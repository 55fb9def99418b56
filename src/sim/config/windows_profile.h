// The profile's part about the Windows machine services (see sim/config/profile.h):
//
//   "drives": {"C": "fixed", "N": "remote"}   drive types by letter: fixed,
//                                  remote, removable, cdrom, ramdisk, unknown
//                                  or none (no such drive); C: is fixed
//                                  unless listed.
//   "services": [                  services installed when the state is made
//     {"name": "mrxsysio", "displayName": "...", "imagePath": "C:\\...",
//      "state": "running" | "stopped", "type": 1, "start": 3}, ...],
//   "registry": {"HKLM\\Software\\Vendor": {"Value": 1}, ...}
//                                  keys (and their DWORD values) that exist
//                                  when the state is made, such as a
//                                  left-over event-log source.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

// GetDriveTypeW's numbers.
constexpr uint32_t WIN_DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t WIN_DRIVE_FIXED = 3;

struct CServiceProfile {
    std::string name;
    std::string displayName;
    std::string imagePath;
    bool running = false;
    uint32_t type = 1;   // SERVICE_KERNEL_DRIVER
    uint32_t start = 3;  // SERVICE_DEMAND_START
};

struct CWindowsProfile {
    std::map<char, uint32_t> drives = {{'C', WIN_DRIVE_FIXED}};
    std::vector<CServiceProfile> services;
    nlohmann::json registry = nlohmann::json::object();

    // Reads "drives", "services" and "registry" of a profile object over the
    // defaults; false (with *error) for a bad one.
    static bool FromJson(const nlohmann::json& profile, CWindowsProfile* out, std::string* error);
    // Adds those members to a profile object.
    void ToJson(nlohmann::json* profile) const;
};

// What the service control manager takes as a service name: up to 256
// characters, no slashes.
bool ServiceNameAcceptable(const std::string& name);

// The drive type's profile name ("fixed", ...).
const char* DriveTypeName(uint32_t type);

}  // namespace sim

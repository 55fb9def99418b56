/*
 * Reads and writes the profile's drives, services and registry members. CWindowsProfile::FromJson
 * starts from the defaults rather than from *out, so a member left out goes back to its default,
 * and *out is replaced only when all three pass. Drives are kept as GetDriveTypeW numbers keyed by
 * upper-case letter. Services are kept as a list checked for bad names, states and duplicates, and
 * the registry is kept as the given JSON once a throwaway CRegistryTree has accepted it. ToJson
 * writes the members back so that FromJson rebuilds the same drives.
 */
#include "sim/config/windows_profile.h"

#include <algorithm>
#include <cctype>

#include "sim/config/json_values.h"
#include "sim/windows/registry_tree.h"
#include "sim/no_case.h"

namespace sim {

using nlohmann::json;

namespace {

// Indexed by GetDriveTypeW number, so "none" is 1 (WIN_DRIVE_NO_ROOT_DIR) and "fixed" is 3
// (WIN_DRIVE_FIXED).
const char* const DRIVE_NAMES[] = {"unknown", "none", "removable", "fixed", "remote", "cdrom", "ramdisk"};
constexpr uint32_t DRIVE_KINDS = sizeof DRIVE_NAMES / sizeof DRIVE_NAMES[0];

bool ParseDrives(const json& drives, CWindowsProfile* profile, std::string* error) {
    if (!drives.is_object()) {
        *error = "\"drives\" must be an object of drive letters";
        return false;
    }
    for (auto item = drives.begin(); item != drives.end(); ++item) {
        const std::string& key = item.key();
        // Accepts "c", "C" or "c:". The letter is upper-cased, so "c:" and "C" name the same
        // drive.
        bool letter = key.size() == 1 || (key.size() == 2 && key[1] == ':');
        if (!letter || !std::isalpha(static_cast<unsigned char>(key[0]))) {
            *error = "drive \"" + key + "\" must be a letter";
            return false;
        }
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        // A value that is not a text becomes empty, matches no name and is refused.
        std::string kind = item.value().is_string() ? item.value().get<std::string>() : std::string();
        uint32_t type = DRIVE_KINDS;
        // Matching ignores case, so "Fixed" gives 3; the names all differ, so at most one matches.
        for (uint32_t i = 0; i < DRIVE_KINDS; ++i) {
            if (EqualNoCase(kind, DRIVE_NAMES[i])) type = i;
        }
        if (type == DRIVE_KINDS) {
            *error = "drive " + key + ": the type must be fixed, remote, removable, cdrom, ramdisk, unknown or none";
            return false;
        }
        // "none" removes the letter, which is how the default C: drive is taken away.
        if (type == WIN_DRIVE_NO_ROOT_DIR) {
            profile->drives.erase(drive);
        } else {
            profile->drives[drive] = type;
        }
    }
    return true;
}

bool ParseServices(const json& list, CWindowsProfile* profile, std::string* error) {
    if (!list.is_array()) {
        *error = "\"services\" must be a list";
        return false;
    }
    // The list replaces any services already in the profile.
    profile->services.clear();
    for (const json& item : list) {
        CServiceProfile service;
        std::string state = "stopped";
        // Seeded with the CServiceProfile defaults, 1 and 3. start may be 0 to 4, and type may be
        // any 32-bit value.
        uint64_t type = service.type;
        uint64_t start = service.start;
        if (!OnlyKnownKeys(item, {"name", "displayName", "imagePath", "state", "type", "start"}, "a service", error) ||
            !ReadMember(item, "name", &service.name, error) ||
            !ReadMember(item, "displayName", &service.displayName, error) ||
            !ReadMember(item, "imagePath", &service.imagePath, error) || !ReadMember(item, "state", &state, error) ||
            !ReadMember(item, "type", 0xFFFFFFFF, &type, error) || !ReadMember(item, "start", 4, &start, error)) {
            return false;
        }
        if (!ServiceNameAcceptable(service.name)) {
            *error = "a service needs a \"name\" without slashes";
            return false;
        }
        if (state != "running" && state != "stopped") {
            *error = "service " + service.name + ": \"state\" must be running or stopped";
            return false;
        }
        // Names are compared without case, so "MrxCiDrv" and "mrxcidrv" count as the same service.
        for (const CServiceProfile& other : profile->services) {
            if (EqualNoCase(other.name, service.name)) {
                *error = "service " + service.name + " is listed twice";
                return false;
            }
        }
        service.running = state == "running";
        service.type = static_cast<uint32_t>(type);
        service.start = static_cast<uint32_t>(start);
        profile->services.push_back(service);
    }
    return true;
}

}  // namespace

bool ServiceNameAcceptable(const std::string& name) {
    // The limit counts bytes of the text, and an empty name or one such as "a/b" is refused.
    return !name.empty() && name.size() <= 256 && name.find_first_of("/\\") == std::string::npos;
}

// Types outside 0-6 read as "unknown".
const char* DriveTypeName(uint32_t type) { return type < DRIVE_KINDS ? DRIVE_NAMES[type] : "unknown"; }

bool CWindowsProfile::FromJson(const json& profile, CWindowsProfile* out, std::string* error) {
    CWindowsProfile parsed;
    auto member = profile.find("drives");
    if (member != profile.end() && !ParseDrives(*member, &parsed, error)) return false;
    member = profile.find("services");
    if (member != profile.end() && !ParseServices(*member, &parsed, error)) return false;
    member = profile.find("registry");
    if (member != profile.end()) {
        CRegistryTree check;
        // The keys are loaded into a throwaway tree only to check them, and its error gets the
        // member's name in front.
        if (!check.AddKeys(*member, error)) {
            *error = "\"registry\": " + *error;
            return false;
        }
        parsed.registry = *member;
    }
    *out = std::move(parsed);
    return true;
}

void CWindowsProfile::ToJson(json* profile) const {
    json letters = json::object();
    for (const auto& drive : drives) letters[std::string(1, drive.first)] = DriveTypeName(drive.second);
    // C: is there unless the profile took it away.
    if (drives.count('C') == 0) letters["C"] = DriveTypeName(WIN_DRIVE_NO_ROOT_DIR);
    json list = json::array();
    for (const CServiceProfile& service : services) {
        list.push_back({{"name", service.name},
                        {"displayName", service.displayName},
                        {"imagePath", service.imagePath},
                        {"state", service.running ? "running" : "stopped"},
                        {"type", service.type},
                        {"start", service.start}});
    }
    (*profile)["drives"] = letters;
    (*profile)["services"] = list;
    (*profile)["registry"] = registry;
}

}  // namespace sim

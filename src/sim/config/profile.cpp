/*
 * Builds a CProfile, the simulated machine's settings, from a profile JSON object and writes it
 * back out in the same shape. The constructor supplies a default machine; FromJson reads into a
 * fresh default copy, overwriting only the sections the document has, and hands that copy to the
 * caller only when every section reads, so a failure leaves the caller's profile as it was. The
 * helpers here reject unknown keys and out-of-range values with an error naming the key; the
 * system, Windows services and fault sections go to their own types' readers and writers.
 */
#include "sim/config/profile.h"

#include <cstdio>

#include "sim/config/json_values.h"

namespace sim {

using nlohmann::json;

// Referred to by name in the default device list, where it is the only entry marked true.
const char* const DEFAULT_PROCESSOR_INSTANCE_ID = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0";

// Defaults: four devices under the PCI root, one of them the management processor, and two I2C
// devices; a profile's "devices" or "i2c" list replaces these outright.
CProfile::CProfile() {
    devices = {
        {"PCI\\VEN_8086&DEV_1D10&SUBSYS_330D1F5C&REV_05\\3&21436425&0&E0", false, PCI_ROOT_NODE},
        {DEFAULT_PROCESSOR_INSTANCE_ID, true, PCI_ROOT_NODE},
        {"PCI\\VEN_14E4&DEV_1657&SUBSYS_22BE1F5C&REV_01\\00000200F0ABCDEF00", false, PCI_ROOT_NODE},
        {"PCI\\VEN_102B&DEV_0533&SUBSYS_33811F5C&REV_00\\4&2B8E0F2&0&04E0", false, PCI_ROOT_NODE},
    };
    CI2cDeviceProfile registers;
    registers.bus = 2;
    registers.address = 0x40;
    registers.model = "registers";
    // ToJson writes settings as a device's whole entry, so they must repeat bus, address and
    // model; otherwise a written profile would fail ParseI2c's check for those keys.
    registers.settings = {{"bus", 2}, {"address", 0x40}, {"model", "registers"}};
    i2c.push_back(registers);
    // Where the Beryl layout's defaults look for the power controller.
    CI2cDeviceProfile controller;
    controller.bus = 3;
    controller.address = 0x30;
    controller.model = "powerController";
    controller.settings = {
        {"bus", 3}, {"address", 0x30}, {"model", "powerController"}, {"family", "beryl"}, {"version", "1.0"}};
    i2c.push_back(controller);
}

namespace {

// Starts from the current value, so an absent key keeps the default; ReadMember caps the value at
// 0xFF, so the narrowing cast loses nothing.
bool ReadByte(const json& object, const char* key, uint8_t* out, std::string* error) {
    uint64_t value = *out;
    if (!ReadMember(object, key, 0xFF, &value, error)) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

// The maximum is applied by ReadMember and the minimum afterwards; the minimum is checked even
// when the key is absent, so a kept default below it fails in the same way.
bool ReadWord(const json& object, const char* key, uint64_t minimum, uint64_t maximum, uint32_t* out,
              std::string* error) {
    uint64_t value = *out;
    if (!ReadMember(object, key, maximum, &value, error)) return false;
    if (value < minimum) {
        *error = std::string("\"") + key + "\" must be at least " + std::to_string(minimum);
        return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// Both halves are read as whole numbers from 0 to 255, so "1.5" and "1.05" give the same minor 5,
// which ToJson writes as "1.05"; "1.2.3" fails because "2.3" is not a number.
bool ParseVersion(const std::string& text, uint8_t* major, uint8_t* minor) {
    size_t dot = text.find('.');
    uint64_t high = 0, low = 0;
    if (dot == std::string::npos || !ReadUnsignedText(text.substr(0, dot), 0xFF, &high) ||
        !ReadUnsignedText(text.substr(dot + 1), 0xFF, &low)) {
        return false;
    }
    *major = static_cast<uint8_t>(high);
    *minor = static_cast<uint8_t>(low);
    return true;
}

// The date word keeps the year in six bits from 1990.
bool ParseDate(const std::string& text, uint16_t* year, uint8_t* month, uint8_t* day) {
    // Only the fixed form YYYY-MM-DD, exactly ten characters, is accepted.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    uint64_t y = 0, m = 0, d = 0;
    if (!ReadUnsignedText(text.substr(0, 4), 9999, &y) || !ReadUnsignedText(text.substr(5, 2), 12, &m) ||
        !ReadUnsignedText(text.substr(8, 2), 31, &d)) {
        return false;
    }
    // 1990 + 63 = 2053 is the last year six bits reach. Months and days are checked against 12 and
    // 31 above, not against the month's length, so 2020-02-31 passes.
    if (y < 1990 || y > 1990 + 63 || m < 1 || d < 1) return false;
    *year = static_cast<uint16_t>(y);
    *month = static_cast<uint8_t>(m);
    *day = static_cast<uint8_t>(d);
    return true;
}

bool ParseProcessor(const json& object, CProfile* profile, std::string* error) {
    if (!OnlyKnownKeys(object, {"type", "generation", "firmware", "firmwareDate", "deviceControlEx"},
                       "\"managementProcessor\"", error) ||
        !ReadByte(object, "type", &profile->processorType, error) ||
        !ReadByte(object, "generation", &profile->processorGeneration, error) ||
        !ReadMember(object, "deviceControlEx", &profile->deviceControlEx, error)) {
        return false;
    }
    std::string text;
    if (!ReadMember(object, "firmware", &text, error)) return false;
    // An absent or empty text keeps the version already in the profile.
    if (!text.empty() && !ParseVersion(text, &profile->firmwareMajor, &profile->firmwareMinor)) {
        *error = "\"firmware\" must be MAJOR.MINOR";
        return false;
    }
    text.clear();
    if (!ReadMember(object, "firmwareDate", &text, error)) return false;
    if (!text.empty() && !ParseDate(text, &profile->firmwareYear, &profile->firmwareMonth, &profile->firmwareDay)) {
        *error = "\"firmwareDate\" must be YYYY-MM-DD between 1990 and 2053";
        return false;
    }
    return true;
}

bool ParseDriver(const json& object, CProfile* profile, std::string* error) {
    if (!OnlyKnownKeys(object, {"generation", "installed", "service", "version", "channels"}, "\"channelDriver\"",
                       error) ||
        !ReadWord(object, "generation", 1, 2, &profile->driverGeneration, error) ||
        !ReadMember(object, "installed", &profile->driverInstalled, error) ||
        !ReadMember(object, "service", &profile->driverService, error) ||
        !ReadMember(object, "version", &profile->driverVersion, error) ||
        !ReadWord(object, "channels", 1, 64, &profile->channels, error)) {
        return false;
    }
    // Checked after reading, so an absent key whose default is empty fails as well.
    if (profile->driverService.empty()) {
        *error = "\"service\" must not be empty";
        return false;
    }
    return true;
}

bool ParseDevices(const json& list, CProfile* profile, std::string* error) {
    if (!list.is_array()) {
        *error = "\"devices\" must be a list";
        return false;
    }
    // The default list is cleared first, so a profile's list is the whole device set; an empty
    // list leaves no devices.
    profile->devices.clear();
    for (const json& item : list) {
        CDeviceProfile device;
        // OnlyKnownKeys also refuses an item that is not an object.
        if (!OnlyKnownKeys(item, {"instanceId", "managementProcessor", "parent"}, "a device", error) ||
            !ReadMember(item, "instanceId", &device.instanceId, error) ||
            !ReadMember(item, "managementProcessor", &device.managementProcessor, error) ||
            !ReadWord(item, "parent", 0, 0xFFFFFFFF, &device.parent, error)) {
            return false;
        }
        if (device.instanceId.empty()) {
            *error = "a device needs an \"instanceId\"";
            return false;
        }
        // Instance ids must be unique; each new device is compared with every one accepted before
        // it.
        for (const CDeviceProfile& other : profile->devices) {
            if (other.instanceId == device.instanceId) {
                *error = "device " + device.instanceId + " is listed twice";
                return false;
            }
        }
        profile->devices.push_back(device);
    }
    return true;
}

// Unlike a device entry, an I2C entry is not limited to known keys: the whole item is kept as the
// device's settings.
bool ParseI2c(const json& list, CProfile* profile, std::string* error) {
    if (!list.is_array()) {
        *error = "\"i2c\" must be a list";
        return false;
    }
    profile->i2c.clear();
    for (const json& item : list) {
        if (!item.is_object()) {
            *error = "an I2C device must be an object";
            return false;
        }
        CI2cDeviceProfile device;
        if (!ReadWord(item, "bus", 0, 0xFF, &device.bus, error) ||
            !ReadWord(item, "address", 0, 0xFFFF, &device.address, error) ||
            !ReadMember(item, "model", &device.model, error)) {
            return false;
        }
        // ReadWord succeeds on an absent key, so bus and address must be checked for presence
        // separately.
        if (item.find("bus") == item.end() || item.find("address") == item.end() || device.model.empty()) {
            *error = "an I2C device needs \"bus\", \"address\" and \"model\"";
            return false;
        }
        // No two devices may share a bus and an address.
        for (const CI2cDeviceProfile& other : profile->i2c) {
            if (other.bus == device.bus && other.address == device.address) {
                *error = "two I2C devices on bus " + std::to_string(device.bus) + " address " +
                         std::to_string(device.address);
                return false;
            }
        }
        // The entry is kept as given, with keys not read here, so a written profile repeats them
        // unchanged.
        device.settings = item;
        profile->i2c.push_back(device);
    }
    return true;
}

}  // namespace

bool CProfile::FromJson(const json& profile, CProfile* out, std::string* error) {
    // Starts from the constructor's defaults, not from *out, so a section the document lacks gets
    // the default values.
    CProfile parsed;
    if (!OnlyKnownKeys(profile,
                       {"managementProcessor", "channelDriver", "windows", "devices", "i2c", "system", "healthDriver",
                        "drives", "services", "registry", "faults"},
                       "the profile", error)) {
        return false;
    }
    auto member = profile.find("managementProcessor");
    if (member != profile.end() && !ParseProcessor(*member, &parsed, error)) return false;
    member = profile.find("channelDriver");
    if (member != profile.end() && !ParseDriver(*member, &parsed, error)) return false;
    member = profile.find("windows");
    if (member != profile.end()) {
        if (!OnlyKnownKeys(*member, {"major", "minor", "build"}, "\"windows\"", error) ||
            !ReadWord(*member, "major", 0, 0xFF, &parsed.windowsMajor, error) ||
            !ReadWord(*member, "minor", 0, 0xFF, &parsed.windowsMinor, error) ||
            !ReadWord(*member, "build", 0, 0xFFFFFFFF, &parsed.windowsBuild, error)) {
            return false;
        }
    }
    member = profile.find("devices");
    if (member != profile.end() && !ParseDevices(*member, &parsed, error)) return false;
    member = profile.find("i2c");
    if (member != profile.end() && !ParseI2c(*member, &parsed, error)) return false;
    member = profile.find("system");
    if (member != profile.end() && !CSystemProfile::FromJson(*member, &parsed.system, error)) return false;
    if (!ReadMember(profile, "healthDriver", &parsed.healthDriver, error)) return false;
    // Given the whole profile object rather than a single member.
    if (!CWindowsProfile::FromJson(profile, &parsed.windowsServices, error)) return false;
    member = profile.find("faults");
    // *out is replaced only here, after every section has read.
    if (member != profile.end() && !CFaultPlan::FromJson(*member, &parsed.faults, error)) return false;
    *out = std::move(parsed);
    return true;
}

json CProfile::ToJson() const {
    char version[16];
    // Minor is written with two digits: 1 and 5 give "1.05", which ParseVersion reads back as the
    // same pair. Both buffers hold the longest texts these byte and word fields can produce.
    std::snprintf(version, sizeof version, "%u.%02u", firmwareMajor, firmwareMinor);
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", firmwareYear, firmwareMonth, firmwareDay);
    json list = json::array();
    for (const CDeviceProfile& device : devices) {
        list.push_back({{"instanceId", device.instanceId},
                        {"managementProcessor", device.managementProcessor},
                        {"parent", device.parent}});
    }
    json buses = json::array();
    // Each I2C device is written from its stored settings, so the keys its model reads are kept.
    for (const CI2cDeviceProfile& device : i2c) buses.push_back(device.settings);
    json out = {
        {"managementProcessor",
         {{"type", processorType},
          {"generation", processorGeneration},
          {"firmware", version},
          {"firmwareDate", date},
          {"deviceControlEx", deviceControlEx}}},
        {"channelDriver",
         {{"generation", driverGeneration},
          {"installed", driverInstalled},
          {"service", driverService},
          {"version", driverVersion},
          {"channels", channels}}},
        {"windows", {{"major", windowsMajor}, {"minor", windowsMinor}, {"build", windowsBuild}}},
        {"devices", list},
        {"i2c", buses},
        {"system", system.ToJson()},
        {"healthDriver", healthDriver},
        {"faults", faults.ToJson()},
    };
    // Adds its members into the profile object itself, as its reader takes them from the whole
    // profile.
    windowsServices.ToJson(&out);
    return out;
}

}  // namespace sim

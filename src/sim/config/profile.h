// The server profile: what kind of server the simulated machine is. A JSON
// object; every member is optional and the defaults make a healthy server
// whose management processor answers, with the generation-2 channel driver
// not installed and the management processor's PCI device present.
//
// {
//   "managementProcessor": {
//     "type": 7,                  // status byte 68
//     "generation": 0,            // status byte 71 (types 6 and above)
//     "firmware": "2.10",         // major.minor, each 0-255
//     "firmwareDate": "2013-12-31",  // year 1990-2053
//     "deviceControlEx": true     // false: an older firmware that answers
//                                 // DEVICE_CONTROL_EX with error code 1
//   },
//   "channelDriver": {
//     "generation": 2,            // 2: \\.\Global\ORLACHIF (overlapped I/O);
//                                 // 1: \\.\Global\MrxCiAO0 (shared rings)
//     "installed": false,         // installed already when the state is made
//     "service": "MrxCiDrv",      // its service when "installed" is true
//     "version": "3.40.0.0",      // the driver's version text
//     "channels": 8               // generation 1: channels it can open (1-64)
//   },
//   "windows": {"major": 10, "minor": 0, "build": 19045},
//   "devices": [                  // present devices, in enumeration order
//     {"instanceId": "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0",
//      "managementProcessor": true,  // the channel driver's device
//      "parent": 1},              // parent device node (1: the PCI root)
//     ...
//   ],
//   "i2c": [                      // devices on the management processor's buses
//     {"bus": 2, "address": 64, "model": "registers",
//      "registers": "00ff..."},   // model settings: initial register bytes (hex)
//     {"bus": 3, "address": 48, "model": "powerController",
//      "family": "beryl", "version": "1.0"}  // sim/board/power_controller.h
//   ],
//   "system": { ... },            // the system board: SMBIOS identity, ROM
//                                 // flash header, chipset revision, firmware
//                                 // table (sim/config/system_profile.h)
//   "healthDriver": true,         // false: no \\.\Global\MrxHlth device
//   "drives": {"C": "fixed", ...},  // drive types by letter
//   "services": [...],            // services installed from the start
//   "registry": {...},            // registry keys and their values (these
//                                 // three: sim/config/windows_profile.h)
//   "faults": { ... }             // the fault plan (sim/config/fault_plan.h)
// }
//
// A profile given as "devices" or "i2c" replaces the whole default list.
//
// Whether the devices are reached through the real system's drivers instead
// is the running server's choice, not the profile's ("kestrel-sim serve
// --real-drivers", sim/machine.h); "healthDriver" holds in both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/config/fault_plan.h"
#include "sim/config/system_profile.h"
#include "sim/config/windows_profile.h"

namespace sim {

constexpr uint32_t PCI_ROOT_NODE = 1;

struct CDeviceProfile {
    std::string instanceId;
    bool managementProcessor = false;
    uint32_t parent = PCI_ROOT_NODE;
};

struct CI2cDeviceProfile {
    uint32_t bus = 0;
    uint32_t address = 0;
    std::string model;
    nlohmann::json settings;  // the whole entry, for the model's own keys
};

struct CProfile {
    uint8_t processorType = 7;
    uint8_t processorGeneration = 0;
    uint8_t firmwareMajor = 2;
    uint8_t firmwareMinor = 10;
    uint16_t firmwareYear = 2013;
    uint8_t firmwareMonth = 12;
    uint8_t firmwareDay = 31;
    bool deviceControlEx = true;

    uint32_t driverGeneration = 2;
    bool driverInstalled = false;
    std::string driverService = "MrxCiDrv";
    std::string driverVersion = "3.40.0.0";
    uint32_t channels = 8;

    uint32_t windowsMajor = 10;
    uint32_t windowsMinor = 0;
    uint32_t windowsBuild = 19045;

    std::vector<CDeviceProfile> devices;
    std::vector<CI2cDeviceProfile> i2c;
    CSystemProfile system;
    bool healthDriver = true;
    CWindowsProfile windowsServices;
    CFaultPlan faults;

    // The defaults.
    CProfile();

    // The profile a JSON object describes; false (with *error) for a member of
    // the wrong kind or an unknown one.
    static bool FromJson(const nlohmann::json& profile, CProfile* out, std::string* error);
    // The whole profile, defaults included.
    nlohmann::json ToJson() const;
};

// The management processor's instance id in the default profile.
extern const char* const DEFAULT_PROCESSOR_INSTANCE_ID;

}  // namespace sim

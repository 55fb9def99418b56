// The system board behind the platform services: physical memory, the
// system I/O driver's device that reads it, the health driver and the
// SMBIOS firmware table.
//
// \\.\Global\mrxsysio exists only while the service "mrxsysio" runs and the
// file its image path names exists (the machine's services tell which; the
// path may be Windows-form with a drive, "\SystemRoot\..." or relative to
// the Windows directory). Control SYSIO_IOCTL_READ_MEMORY (buffered,
// abi/platform_drivers.h): {u64 address, u32 length, u32 unused} in; the
// output buffer of at least length
// bytes gets the memory. A request of another size, a length of 0, above
// the output buffer or above MAX_PHYSICAL_READ fails with 87.
//
// \\.\Global\MrxHlth (sim/windows/health_driver.h) exists unless the profile says
// "healthDriver": false.
//
// Behind real drivers (UseRealDrivers) the system I/O device is always
// there and the service is not asked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "abi/platform_drivers.h"
#include "sim/config/fault_plan.h"
#include "sim/windows/health_driver.h"
#include "sim/board/physical_memory.h"
#include "sim/config/system_profile.h"

namespace sim {

constexpr const char* SYSIO_SERVICE = "mrxsysio";
constexpr uint32_t MAX_PHYSICAL_READ = 1u << 20;
constexpr uint32_t FIRMWARE_PROVIDER_RSMB = 0x52534D42;  // 'RSMB'

enum class PlatformDevice { None, SystemIo, Health };

class CHandleTable;

class CPlatformHardware {
public:
    // Whether the service "mrxsysio" runs, and its image path.
    using ServiceProbe = std::function<bool(std::string* imagePath)>;

    // windowsDirectory: native path of the machine's Windows directory. Its
    // devices' handles live in the machine's table.
    CPlatformHardware(const CSystemProfile& system, bool healthDriver, std::string windowsDirectory, CFaultPlan* faults,
                      ServiceProbe sysioService, CHandleTable* handles);

    // The device a name stands for, given without "\\.\" and "Global\".
    static PlatformDevice DeviceNamed(const std::string& name);
    // The system I/O device is from now on always available.
    void UseRealDrivers() { m_RealDrivers = true; }
    // Whether the device can be opened (and used) now.
    bool Present(PlatformDevice device) const;
    // Why the system I/O device is there or not; *imagePath the service's.
    bool SystemIoAvailable(std::string* imagePath, std::string* reason) const;

    // One control request on an open device; arguments as CHealthDriver's.
    uint32_t Control(PlatformDevice device, uint32_t code, const std::vector<uint8_t>& in,
                     const std::vector<uint8_t>* outInitial, uint32_t outCapacity, std::vector<uint8_t>* out,
                     std::vector<uint8_t>* inAfter, bool* answeredIn, bool* changed);

    // Opens a device for a connection: a handle in the machine's table.
    uint32_t OpenDevice(uint64_t connection, PlatformDevice device, uint64_t* handle);
    // A control on a handle: false when the handle is none of its devices';
    // else *error, and *changed when the health log or variables changed.
    bool ControlHandle(uint64_t connection, uint64_t handle, uint32_t code, const std::vector<uint8_t>& in,
                       const std::vector<uint8_t>* outInitial, uint32_t outCapacity, std::vector<uint8_t>* out,
                       std::vector<uint8_t>* inAfter, bool* answeredIn, uint32_t* error, bool* changed);

    // What the firmware table service returns for a provider and table id;
    // empty when it has no such table. Each call is one request for the
    // fault plan.
    std::vector<uint8_t> FirmwareTable(uint32_t provider, uint32_t id);

    const CPhysicalMemory& Memory() const { return m_Memory; }
    const CHealthDriver& Health() const { return m_Health; }

    nlohmann::json SaveState() const;
    bool RestoreState(const nlohmann::json& state, std::string* error);
    nlohmann::json Status() const;

private:
    CSystemProfile m_System;
    bool m_HealthDriverPresent;
    std::string m_WindowsDirectory;
    CFaultPlan* m_pFaults;
    ServiceProbe m_SysioService;
    CHandleTable* m_pHandles;  // the machine's
    bool m_RealDrivers = false;
    CPhysicalMemory m_Memory;
    CHealthDriver m_Health;
};

// The native file a service's image path names, found without regard to
// case below the root; empty when the path cannot be mapped.
std::string ServiceImageFile(const std::string& windowsDirectory, const std::string& imagePath);

}  // namespace sim

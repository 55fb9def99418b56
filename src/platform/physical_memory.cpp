/*
 * Reads physical memory through the system I/O driver, installing the driver on first use.
 * ReadChipsetRevision goes through ReadFirmwareMemory, so a test source can replace it.
 */
#include "platform/physical_memory.h"

#include "os/device.h"
#include "platform/device_access.h"
#include "platform/driver_requests.h"
#include "platform/firmware_source.h"
#include "platform/little_endian.h"
#include "platform/sysio_driver.h"

bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) {
    // Installation is tried only while g_SysioInstalled is false; an installation failure fails
    // the read.
    if (!g_SysioInstalled && !InstallSysioDriver()) return false;

    os::CDevice device;
    if (!OpenDevice(SYSIO_DEVICE_NAME, &device)) return false;
    if (buffer == nullptr || length == 0) return false;

    uint8_t request[SYSIO_READ_REQUEST_SIZE] = {};
    // The address is widened into the request's first eight bytes. The data comes back in the
    // caller's buffer, which serves as the output buffer.
    PutLittle64(request, address);
    PutLittle32(request + SYSIO_READ_LENGTH_OFFSET, length);
    return DeviceControl(device, IOCTL_SYSIO_READ_MEMORY, request, sizeof request, buffer, length);
}

// Reads a single byte at CHIPSET_REVISION_ADDRESS into revision.
bool ReadChipsetRevision(uint8_t* revision) { return ReadFirmwareMemory(CHIPSET_REVISION_ADDRESS, revision, 1); }

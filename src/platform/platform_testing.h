// Test support for the platform services; not for the product's code.
#pragma once

#include <cstddef>
#include <cstdint>

// Watches the buffers that device requests lock and unlock.
class IMemoryLockForTesting {
public:
    virtual ~IMemoryLockForTesting() = default;
    virtual bool Lock(void* address, size_t size) = 0;
    virtual bool Unlock(void* address, size_t size) = 0;
};
// Null goes back to the system's page locking.
void SetMemoryLockForTesting(IMemoryLockForTesting* memoryLock);

// Stands in for physical memory and the firmware table service under the
// SMBIOS reader, the ROM flash header and the chipset revision, so that
// tests and fuzzing can hand them firmware data of their own.
class IFirmwareSourceForTesting {
public:
    virtual ~IFirmwareSourceForTesting() = default;
    virtual bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) = 0;
    // As the firmware table service answers for 'RSMB' table 0: the size,
    // with the table copied when the buffer is large enough.
    virtual uint32_t GetSmbiosTable(void* buffer, uint32_t size) = 0;
};
// Null goes back to the system I/O driver and the firmware table service.
void SetFirmwareSourceForTesting(IFirmwareSourceForTesting* source);

// Forgets the ROM family that GetSystemRomFamily keeps for the process.
void ResetSystemRomFamilyForTesting();

// Forgets what the system I/O driver's installations of this process did and
// found (for a test that starts on a new machine).
void ResetSysioRecordForTesting();

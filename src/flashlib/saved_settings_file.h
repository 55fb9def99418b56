// CSavedSettingsFile: the controller's settings on disk while its update
// runs. The engine writes them before it unlocks the controller, so that a
// run cut short (a power loss, a failed step) leaves them behind; a later
// run that finds the same controller, in its boot loader or running its
// firmware, writes them back after its reset and removes the file.
//
// Format (integers little-endian), version 1:
//   8 bytes  "KPMCSETS"
//   u16      format version (1)
//   u8       controller type (1-4)
//   u8       register set the values were read in (1 or 2)
//   i32      I2C bus, i32 I2C address
//   u16 n, n x u16   system product name (UTF-16)
//   u16 n, n x u16   system serial number (UTF-16)
//   u16 n, n x u16   saved values, in the order of the register lists
//   u32      CRC-32 (IEEE) of every byte before it
// A file that is not exactly this is damaged.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/wide_string.h"
#include "powermicro/saved_registers.h"

// Which server and which controller the settings belong to.
struct CSettingsKey {
    CWString m_ProductName;
    CWString m_SerialNumber;
    int32_t m_Bus = -1;
    int32_t m_Address = -1;
    uint32_t m_ControllerType = 0;
};

// Read results.
constexpr uint32_t SETTINGSFILE_FOUND = 0;
constexpr uint32_t SETTINGSFILE_MISSING = 1;
constexpr uint32_t SETTINGSFILE_DAMAGED = 2;
constexpr uint32_t SETTINGSFILE_OTHER_SERVER = 3;
constexpr uint32_t SETTINGSFILE_OTHER_CONTROLLER = 4;

// The file's bytes for the settings of a controller; what Read expects.
std::vector<uint8_t> EncodeSavedSettings(const CSettingsKey& key, const CSavedState& state);
// One of the read results; the state is filled only when found.
uint32_t DecodeSavedSettings(const std::vector<uint8_t>& bytes, const CSettingsKey& key, CSavedState* state);

class CSavedSettingsFile {
public:
    explicit CSavedSettingsFile(const CWString& path);

    // Writes a temporary file beside the path, puts it on the disk and
    // renames it over the path, so that a power loss leaves either the old
    // file or the whole new one.
    bool Write(const CSettingsKey& key, const CSavedState& state);
    // One of the read results; logs why a file is not used.
    uint32_t Read(const CSettingsKey& key, CSavedState* state);
    // True when no file is left.
    bool Remove();

private:
    CWString m_Path;
};

// The steps of the installer, each in its own file.
#pragma once

#include <cstdint>
#include <string>

#include "os/plug_and_play.h"

// Buffer limits of the system calls, in characters or bytes as named.
constexpr uint32_t PATH_CHARACTERS = 260;
constexpr uint32_t INSTANCE_ID_CHARACTERS = 200;
constexpr uint32_t SERVICE_NAME_BYTES = 520;
constexpr uint32_t INF_PATH_BYTES = 520;

// The version from which an installation may run without asking anybody.
constexpr uint32_t WINDOWS_SERVER2003 = 0x0502;

// Installs the driver from infPath (made absolute) for the devices with the
// hardware id. 0, 3010 when a restart must finish it, or the error.
uint32_t InstallDriver(const wchar_t* infPath, const wchar_t* hardwareId, uint32_t windowsVersion);

// Removes the first present device whose instance id starts with the hardware
// id, with its driver. 0, 3010, 0xE000020B when no device matches, or the
// error of a failed step.
uint32_t RemoveDriver(const wchar_t* hardwareId);

// True when the instance id begins with the hardware id (case counts) and
// goes on with nothing, "&" or "\".
bool MatchesHardwareId(const std::wstring& instanceId, const std::wstring& hardwareId);

// Removes the device at index of the list, then (when its service could be
// deleted) its INF, its driver file, and lets the parent find its children
// again. *needRestart tells whether the removal asked for a restart.
uint32_t RemoveDeviceAndDriver(os::CDeviceList& devices, uint32_t index, const std::wstring& instanceId,
                               const std::wstring& service, bool* needRestart);

// Uninstalls an INF named as the driver key's "InfPath" has it ("oem3.inf"),
// or deletes it and its ".PNF" from the Windows INF directory. True when it
// is gone.
bool RemoveInf(const std::wstring& infName);

// A name that stays inside the directory it is appended to: not empty, no
// directory separator, no drive, not "." or "..".
bool IsPlainFileName(const std::wstring& name);

// infload: installs a Plug and Play driver from an INF file for the devices
// that carry a hardware id, or, with "/U", removes the first device with that
// id together with its driver service, INF file and driver file. It prints
// nothing; the exit code is its whole answer.
#pragma once

#include <cstdint>

// Exit codes besides the system error of a failed step.
constexpr uint32_t INFLOAD_SUCCESS = 0;
constexpr uint32_t INFLOAD_RESTART_REQUIRED = 3010;      // ERROR_SUCCESS_REBOOT_REQUIRED
constexpr uint32_t INFLOAD_BAD_ARGUMENTS = 87;           // ERROR_INVALID_PARAMETER
constexpr uint32_t INFLOAD_NO_SUCH_DEVICE = 0xE000020B;  // ERROR_NO_SUCH_DEVINST

// argv[0] is the program name; "infload INF-file hardware-id" or
// "infload /U hardware-id". Returns the exit code (the full 32-bit value,
// passed through int as the process exit code is).
int InfloadMain(int argc, wchar_t** argv);

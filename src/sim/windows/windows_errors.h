// The Windows error codes the simulated machine answers with, as the real
// system's calls report them.
#pragma once

#include <cstdint>

namespace sim {

// Codes 2, 6 and 87 have the same values as REG_ERROR_FILE_NOT_FOUND, REG_ERROR_INVALID_HANDLE and
// REG_ERROR_INVALID_PARAMETER, so registry and service answers agree.
constexpr uint32_t WIN_ERROR_INVALID_FUNCTION = 1;
constexpr uint32_t WIN_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t WIN_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t WIN_ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr uint32_t WIN_ERROR_NOT_READY = 21;
constexpr uint32_t WIN_ERROR_NOT_SUPPORTED = 50;
constexpr uint32_t WIN_ERROR_TOO_MANY_COMMANDS = 56;
constexpr uint32_t WIN_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t WIN_ERROR_INSUFFICIENT_BUFFER = 122;
constexpr uint32_t WIN_ERROR_INVALID_NAME = 123;
constexpr uint32_t WIN_ERROR_INVALID_LEVEL = 124;
constexpr uint32_t WIN_ERROR_BUSY = 170;
constexpr uint32_t WIN_ERROR_MORE_DATA = 234;
// CreateService, StartService, StopService and the database lock and unlock answer with these
// service codes.
constexpr uint32_t WIN_ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr uint32_t WIN_ERROR_SERVICE_DATABASE_LOCKED = 1055;
constexpr uint32_t WIN_ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr uint32_t WIN_ERROR_SERVICE_DISABLED = 1058;
constexpr uint32_t WIN_ERROR_SERVICE_CANNOT_ACCEPT_CONTROL = 1061;
constexpr uint32_t WIN_ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr uint32_t WIN_ERROR_INVALID_SERVICE_LOCK = 1071;
constexpr uint32_t WIN_ERROR_SERVICE_EXISTS = 1073;
constexpr uint32_t WIN_ERROR_DUPLICATE_SERVICE_NAME = 1078;
constexpr uint32_t WIN_ERROR_DEVICE_NOT_CONNECTED = 1167;
// EnablePrivilege answers 1313 for an unknown name and 1300 while the privilegeNotHeld fault is
// set. Restart answers 1314 when the connection lacks SeShutdownPrivilege.
constexpr uint32_t WIN_ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr uint32_t WIN_ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr uint32_t WIN_ERROR_PRIVILEGE_NOT_HELD = 1314;

}  // namespace sim

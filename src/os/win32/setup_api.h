// SetupAPI, the configuration manager, newdev and the service control
// manager for the win32 backend, without the macros that would rename the
// port's own functions.
#pragma once

#include "os/win32/windows_api.h"

#include <cfgmgr32.h>
#include <newdev.h>
#include <setupapi.h>
#include <winsvc.h>

#undef OpenService
#undef UpdateDriverForPlugAndPlayDevices

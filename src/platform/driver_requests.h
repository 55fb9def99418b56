// The requests this system sends to the system I/O driver and the health
// driver; their codes and layouts are in abi/platform_drivers.h.
#pragma once

#include <cstdint>

#include "abi/platform_drivers.h"

#define PLATFORM_WIDE_(text) L##text
#define PLATFORM_WIDE(text) PLATFORM_WIDE_(text)
constexpr const wchar_t* SYSIO_DEVICE_NAME = PLATFORM_WIDE(SYSIO_DEVICE);
constexpr const wchar_t* HEALTH_DEVICE_NAME = PLATFORM_WIDE(HEALTH_DEVICE);

constexpr uint32_t IOCTL_SYSIO_READ_MEMORY = SYSIO_IOCTL_READ_MEMORY;
constexpr uint32_t IOCTL_HEALTH_WRITE_LOG = HEALTH_IOCTL_WRITE_LOG;
constexpr uint32_t IOCTL_HEALTH_READ_VARIABLE = HEALTH_IOCTL_READ_VARIABLE;
constexpr uint32_t IOCTL_HEALTH_WRITE_VARIABLE = HEALTH_IOCTL_WRITE_VARIABLE;

// A read goes out with a status no driver answers, so that a record the
// driver left as it was is not taken for an empty variable.
constexpr uint32_t VARIABLE_STATUS_UNANSWERED = 0xFFFFFFFF;

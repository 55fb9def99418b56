// The requests this system sends to the system I/O driver and the health
// driver: device names, control codes and record sizes.
#pragma once

#include <cstdint>

constexpr const wchar_t* SYSIO_DEVICE_NAME = L"mrxsysio";
constexpr const wchar_t* HEALTH_DEVICE_NAME = L"MrxHlth";

// Device type 0x15, function 0xBBC, buffered.
constexpr uint32_t IOCTL_SYSIO_READ_MEMORY = 0x152EF0;
// Device type 7: 0x883 buffered, 0x83F and 0x840 with direct output.
constexpr uint32_t IOCTL_HEALTH_WRITE_LOG = 0x7220C;
constexpr uint32_t IOCTL_HEALTH_READ_VARIABLE = 0x720FE;
constexpr uint32_t IOCTL_HEALTH_WRITE_VARIABLE = 0x72102;

// Physical memory read: u64 address, u32 length, 4 bytes unused.
constexpr uint32_t SYSIO_READ_REQUEST_SIZE = 16;

// Health log request and reply; the record starts at byte 32 of the request.
constexpr uint32_t HEALTH_LOG_REQUEST_SIZE = 288;
constexpr uint32_t HEALTH_LOG_REQUEST_TAG = 0xE800;
constexpr uint32_t HEALTH_LOG_RECORD_OFFSET = 32;

// Named variable record: u32 status, u32 data length, 256 data bytes. A read
// goes out with a status no driver answers, so that a record the driver
// left as it was is not taken for an empty variable.
constexpr uint32_t VARIABLE_RECORD_SIZE = 264;
constexpr uint32_t VARIABLE_STATUS_UNANSWERED = 0xFFFFFFFF;
constexpr uint32_t VARIABLE_DATA_OFFSET = 8;
constexpr uint32_t VARIABLE_DATA_MAX = 256;

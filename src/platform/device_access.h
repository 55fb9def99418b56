// Kernel driver devices: opened by name for one request, and control
// requests with both buffers locked in physical memory.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"
#include "os/device.h"

constexpr const wchar_t* DEVICE_NAME_PREFIX = L"\\\\.\\Global\\";

// A name that starts with a backslash is a full path already; any other
// gets the "\\.\Global\" prefix.
CWString DevicePath(const CWString& name);

// Opens the device for reading and writing; false when it cannot be opened.
bool OpenDevice(const CWString& name, os::CDevice* device);

// A synchronous control request. The output buffer is locked in memory
// first, then the input buffer unless it is the same one; both are unlocked
// afterwards in the same order. A lock that fails is ignored.
bool DeviceControl(os::CDevice& device, uint32_t code, void* input, uint32_t inputLength, void* output,
                   uint32_t outputLength);

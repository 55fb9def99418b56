/*
 * Builds device paths and wraps opening a device and sending it a control request. Each request
 * runs with its buffers locked through LockMemoryPages and unlocked afterwards.
 */
#include "platform/device_access.h"

#include "platform/memory_lock.h"

CWString DevicePath(const CWString& name) {
    if (name.GetAt(0) == L'\\') return name;
    return CWString(DEVICE_NAME_PREFIX) + name;
}

bool OpenDevice(const CWString& name, os::CDevice* device) {
    // Success needs both a zero result from Open and the device reporting itself open.
    return device->Open(DevicePath(name).GetBuffer()) == 0 && device->IsOpen();
}

bool DeviceControl(os::CDevice& device, uint32_t code, void* input, uint32_t inputLength, void* output,
                   uint32_t outputLength) {
    // When input and output are the same buffer, it is locked and unlocked once, so each lock has
    // exactly one unlock.
    const bool separateInput = input != nullptr && input != output;
    if (output != nullptr) LockMemoryPages(output, outputLength);
    if (separateInput) LockMemoryPages(input, inputLength);

    uint32_t returned = 0;
    // Only the request's own result counts; the byte count returned is discarded.
    const bool succeeded = device.Control(code, input, inputLength, output, outputLength, &returned) == 0;

    if (output != nullptr) UnlockMemoryPages(output, outputLength);
    if (separateInput) UnlockMemoryPages(input, inputLength);
    return succeeded;
}

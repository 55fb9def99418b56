#include "platform/wow64.h"

#include "os/wow64.h"

// Only a 32-bit process on 64-bit Windows answers true; the port answers
// false everywhere else.
bool IsWow64() {
    bool isWow64 = false;
    if (!os::QueryWow64Process(&isWow64)) return false;
    return isWow64;
}

bool EnableFsRedirection(bool enable) {
    if (!IsWow64()) return false;
    bool result = false;
    if (!os::CallEnableFsRedirection(enable, &result)) return false;
    return result;
}

#include "os/wow64.h"

namespace os {

// WOW64 exists only on Windows.
bool QueryWow64Process(bool* isWow64) {
    if (isWow64 != nullptr) *isWow64 = false;
    return false;
}

bool CallEnableFsRedirection(bool enable, bool* result) {
    if (result != nullptr) *result = false;
    return false;
}

}  // namespace os

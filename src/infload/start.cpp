/*
 * Chooses the action by the first argument: when CompareNoCase matches it to "/U", the second
 * argument is the hardware id to remove; otherwise the first is the INF path to install from. The
 * step's code becomes the exit code.
 */
#include <cstdint>
#include <string>

#include "infload/infload.h"
#include "infload/infload_steps.h"
#include "os/process.h"
#include "os/text.h"

int InfloadMain(int argc, wchar_t** argv) {
    if (argc != 3 || argv == nullptr || argv[1] == nullptr || argv[2] == nullptr) {
        return static_cast<int>(INFLOAD_BAD_ARGUMENTS);
    }
    uint32_t windowsVersion = os::GetWindowsVersion();

    uint32_t result;
    if (os::CompareNoCase(argv[1], L"/U") == 0) {
        result = RemoveDriver(argv[2]);
    } else {
        result = InstallDriver(argv[1], argv[2], windowsVersion);
    }
    return static_cast<int>(result);
}

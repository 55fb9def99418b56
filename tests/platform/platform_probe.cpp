// Prints what the platform services say about the machine, for the
// cross-checks against other readers of the same firmware data:
//   product <system product name>
//   family <ROM family>
// then removes the system I/O driver that the memory reads installed.
#include <cstdio>

#include "platform/sysio_driver.h"
#include "platform/system_info.h"

int main() {
    const CWString product = GetSystemProductName();
    std::printf("product %s\n", product.GetNarrow());
    const CWString family = GetSystemRomFamily();
    std::printf("family %s\n", family.GetNarrow());
    if (g_SysioInstalled) RemoveSysioDriver();
    return 0;
}

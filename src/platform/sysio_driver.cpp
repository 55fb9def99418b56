#include "platform/sysio_driver.h"

#include "os/clock.h"
#include "os/file.h"
#include "os/services.h"
#include "platform/service.h"
#include "platform/sysio_file_copy.h"

bool g_SysioInstalled = false;

namespace {

bool Install() {
    SysioDriverDescriptor descriptor;
    CService service(descriptor.serviceName);

    // Always from a clean state: whatever service has the name goes first.
    if (service.IsRunning() && !service.Stop()) return false;
    service.Delete();

    const CWString source = SysioDriverSource(descriptor);
    const CWString target = SysioDriverTarget(descriptor);
    // A driver on a network share cannot be loaded from there: it runs from
    // a copy in the drivers directory, made unless an identical one is there.
    CWString imagePath = source;
    if (IsRemotePath(source)) {
        imagePath = target;
        const SysioFileState state = CompareSysioFile(source, target);
        if (state == SysioFileState::Unreadable) return false;
        if (state == SysioFileState::Differs && !CopySysioFile(source, target)) return false;
    }

    if (!service.Create(descriptor.displayName, imagePath)) return false;
    if (service.IsRunning()) return true;

    if (!service.OpenService()) return false;
    const bool started = service.Start();
    if (started) {
        // A driver still starting after the last poll counts as installed.
        uint32_t state = 0;
        service.QueryState(&state);
        for (uint32_t poll = 0; state != os::kServiceRunning && poll < SYSIO_START_POLLS; ++poll) {
            os::Sleep(SYSIO_START_POLL_MS);
            service.QueryState(&state);
        }
    }
    service.CloseService();
    return started;
}

}  // namespace

bool InstallSysioDriver() {
    g_SysioInstalled = Install();
    return g_SysioInstalled;
}

bool RemoveSysioDriver() {
    g_SysioInstalled = false;
    SysioDriverDescriptor descriptor;
    CService service(descriptor.serviceName);
    // A stop refused, or one the service never finished, leaves the driver
    // running from its file: nothing is deleted.
    if (!service.IsRegistered() || !service.Stop() || !service.Delete()) return false;
    // Deleted even when this process never copied it; a failure is harmless.
    os::DeleteFile(SysioDriverTarget(descriptor).GetBuffer());
    return true;
}

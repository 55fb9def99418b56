#include "platform/sysio_driver.h"

#include "os/clock.h"
#include "os/no_destructor.h"
#include "os/services.h"
#include "platform/platform_testing.h"
#include "platform/service.h"
#include "platform/sysio_target_file.h"

bool g_SysioInstalled = false;

namespace {

// What the installations of this process did, for the removal: the drivers
// directory's copy, the service it created, and another program's driver
// that it uses as it found it.
struct SysioRecord {
    CSysioTargetFile targetFile;
    bool createdService = false;
    bool foreignInUse = false;
    bool foreignStartedHere = false;  // it was stopped until this process started it
};

// The library's unload removes the driver after static destructors may have
// run.
SysioRecord& Record() {
    static os::CNoDestructor<SysioRecord> s_Record;
    return s_Record.Get();
}

// The service manager may hand an image path back in its NT form.
bool SameImagePath(const CWString& imagePath, const CWString& path) {
    CWString plain = imagePath;
    if (plain.Find(L"\\??\\") == 0) plain = plain.Mid(4, plain.GetLength() - 4);
    return plain.GetLength() == path.GetLength() && plain.FindNoCase(path.GetBuffer()) == 0;
}

// A service of the driver's name is another program's unless this process
// created it or it runs this package's own file (left by an earlier run).
// Its image in the drivers directory does not tell the two apart, so such a
// service counts as another program's, and stays.
bool IsForeignService(CService& service, const CWString& source) {
    if (Record().createdService) return false;
    CWString imagePath;
    return service.GetImagePath(&imagePath) && !SameImagePath(imagePath, source);
}

// For a service opened with OpenService. A start that was accepted is
// followed until the driver runs, for about a minute; one still starting
// then counts as started.
bool StartAndFollow(CService& service) {
    if (!service.Start()) return false;
    uint32_t state = 0;
    service.QueryState(&state);
    for (uint32_t poll = 0; state != os::kServiceRunning && poll < SYSIO_START_POLLS; ++poll) {
        os::Sleep(SYSIO_START_POLL_MS);
        service.QueryState(&state);
    }
    return true;
}

// Another program's driver serves as it is: its image, start type and
// configuration stay; one that was stopped is started, and stopped again at
// the removal.
bool UseForeignDriver(CService& service) {
    SysioRecord& record = Record();
    if (service.IsRunning()) {
        record.foreignInUse = true;
        return true;
    }
    if (!service.OpenService()) return false;
    const bool started = StartAndFollow(service);
    service.CloseService();
    if (started) {
        record.foreignInUse = true;
        record.foreignStartedHere = true;
    }
    return started;
}

bool Install() {
    SysioDriverDescriptor descriptor;
    CService service(descriptor.serviceName);
    const CWString source = SysioDriverSource(descriptor);
    const CWString target = SysioDriverTarget(descriptor);
    if (IsForeignService(service, source)) return UseForeignDriver(service);

    // Our own driver always starts from a clean state: a service of ours
    // left from before goes first.
    if (service.IsRunning() && !service.Stop()) return false;
    service.Delete();

    // A driver on a network share cannot be loaded from there: it runs from
    // a copy in the drivers directory, made unless an identical one is there.
    CWString imagePath = source;
    if (IsRemotePath(source)) {
        imagePath = target;
        if (!Record().targetFile.Provide(source, target)) return false;
    }

    if (!service.Create(descriptor.displayName, imagePath)) return false;
    Record().createdService = true;
    if (service.IsRunning()) return true;

    if (!service.OpenService()) return false;
    const bool started = StartAndFollow(service);
    service.CloseService();
    return started;
}

}  // namespace

bool InstallSysioDriver() {
    g_SysioInstalled = Install();
    return g_SysioInstalled;
}

void ResetSysioRecordForTesting() {
    SysioRecord& record = Record();
    record.targetFile.Forget();
    record.createdService = false;
    record.foreignInUse = false;
    record.foreignStartedHere = false;
}

bool RemoveSysioDriver() {
    g_SysioInstalled = false;
    SysioDriverDescriptor descriptor;
    CService service(descriptor.serviceName);
    SysioRecord& record = Record();
    if (record.foreignInUse) {
        // Another program's driver stays; only a start of ours is undone.
        const bool asFound = !record.foreignStartedHere || service.Stop();
        record.foreignInUse = false;
        record.foreignStartedHere = false;
        return asFound;
    }
    if (!service.IsRegistered() || !service.Stop() || !service.Delete()) return false;
    record.createdService = false;
    record.targetFile.Withdraw(SysioDriverTarget(descriptor));
    return true;
}

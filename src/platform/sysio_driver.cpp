#include "platform/sysio_driver.h"

#include "os/clock.h"
#include "os/no_destructor.h"
#include "os/services.h"
#include "platform/platform_testing.h"
#include "platform/registry_key.h"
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

// The service's key below HKLM.
CWString ServiceKeyPath(const SysioDriverDescriptor& descriptor) {
    return CWString(SERVICES_KEY_PATH) + descriptor.serviceName;
}

// The service manager may hand an image path back in its NT form.
bool SameImagePath(const CWString& imagePath, const CWString& path) {
    CWString plain = imagePath;
    if (plain.Find(L"\\??\\") == 0) plain = plain.Mid(4, plain.GetLength() - 4);
    return plain.GetLength() == path.GetLength() && plain.FindNoCase(path.GetBuffer()) == 0;
}

enum class SysioOwner { None, Plugin, Other };

// A registered service of the driver's name is this plug-in's when it
// carries the plug-in's mark (with *marks), when this process created it, or
// when it runs this package's own file; otherwise another program's.
SysioOwner FindOwner(const SysioDriverDescriptor& descriptor, CService& service, const CWString& source,
                     uint32_t* marks) {
    *marks = 0;
    CWString imagePath;
    if (!service.GetImagePath(&imagePath)) return SysioOwner::None;
    CRegKey key(CWString(), ServiceKeyPath(descriptor));
    if (key.GetDword(SYSIO_MARK_VALUE, marks) && (*marks & SYSIO_MARK_SERVICE) != 0) return SysioOwner::Plugin;
    *marks = 0;
    if (Record().createdService || SameImagePath(imagePath, source)) return SysioOwner::Plugin;
    return SysioOwner::Other;
}

// For a service opened with OpenService. A start that was accepted is
// followed until the driver runs, for about a minute; one still starting
// then counts as started.
bool StartAndFollow(CService& service) {
    if (!service.Start()) return false;
    uint32_t state = 0;
    service.QueryState(&state);
    for (uint32_t poll = 0; state != os::WIN_SERVICE_RUNNING && poll < SYSIO_START_POLLS; ++poll) {
        os::Sleep(SYSIO_START_POLL_MS);
        service.QueryState(&state);
    }
    return true;
}

// Another program's driver serves as it is: its image, start type and
// configuration stay; one that was stopped is started, and stopped again at
// the removal. One that does not start as it is stays as it is.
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
    uint32_t marks = 0;
    const SysioOwner owner = FindOwner(descriptor, service, source, &marks);
    if (owner == SysioOwner::Other) return UseForeignDriver(service);
    // The copy that an earlier run left with its service goes with this one.
    if ((marks & SYSIO_MARK_COPY) != 0) Record().targetFile.ClaimCreated();

    // The plug-in's own driver always starts from a clean state: a service
    // of its own left from before goes first.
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
    // The mark lets a later run tell this service, and a copy made for it,
    // from another program's.
    const uint32_t copied = Record().targetFile.IsCreated() ? SYSIO_MARK_COPY : 0;
    CRegKey(CWString(), ServiceKeyPath(descriptor)).SetDword(SYSIO_MARK_VALUE, SYSIO_MARK_SERVICE | copied);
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
    // A stop refused, or one the service never finished, leaves the driver
    // running from its file: nothing is deleted.
    if (!service.IsRegistered() || !service.Stop() || !service.Delete()) return false;
    record.createdService = false;
    record.targetFile.Withdraw(SysioDriverTarget(descriptor));
    return true;
}

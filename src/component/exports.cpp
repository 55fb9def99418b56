// The plug-in's face to the deployment host: the three exports, the one
// component they share, its lazy creation and its cleanup, and the library's
// load and unload.
//
// Under WOW64 the 32-bit build lets the component see the native file system:
// redirection goes off around every call into the component and on again
// afterwards. Elsewhere EnableFsRedirection does nothing.
//
// No C++ exception leaves this file: each export and entry point catches
// whatever its callees throw (std::bad_alloc when memory runs out), logs it
// and answers as a failure. The host goes on.
#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "component/component.h"
#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "foundation/wide_string.h"
#include "os/library_entry.h"
#include "os/process.h"
#include "platform/sysio_driver.h"
#include "platform/wow64.h"

namespace {

// The one component, or null. A plain owning pointer: it has to outlive
// every static destructor, since the library's unload runs Cleanup.
CComponent* component = nullptr;

// Set while the component's Install runs, whose worker uses the component.
// Read by the unload, which may run on another thread when the process ends.
std::atomic<bool> installing{false};

CComponent* CreateComponent() { return new (std::nothrow) CKestrelComponent(); }

int DiscardOutput(const wchar_t* format, ...) { return 0; }

// File-system redirection off for the life of the object, on again after
// it, also when an exception passes.
class CRedirectionOff {
public:
    CRedirectionOff() { EnableFsRedirection(false); }
    ~CRedirectionOff() { EnableFsRedirection(true); }
    CRedirectionOff(const CRedirectionOff&) = delete;
    CRedirectionOff& operator=(const CRedirectionOff&) = delete;
};

// A removal that fails, for lack of memory too, leaves the driver to the
// next installation, which replaces any service of its name.
void RemoveDriver(const char* caller) {
    try {
        RemoveSysioDriver();
    } catch (...) {
        LogCaughtException(caller);
    }
}

// After Install, at unload, and when initialisation failed half-way. The
// component is forgotten whatever its destruction meets.
void Cleanup() {
    if (component == nullptr) {
        return;
    }
    DebugLog("KestrelInstaller!Cleanup: Deleting CKestrelComponent\n");
    {
        CRedirectionOff redirection;
        CComponent* doomed = component;
        component = nullptr;
        delete doomed;
    }
    RemoveDriver("KestrelInstaller!Cleanup");
}

// Run at the start of every export; 1 when the component is ready.
uint32_t Initialize() {
    if (component != nullptr) {
        return 1;
    }

    // Physical memory is read through the system I/O driver: without it the
    // plug-in cannot start.
    if (!g_SysioInstalled && !InstallSysioDriver()) {
        DebugLog("KestrelInstaller!Initialize: Unable to install mrxsysio driver\n");
        return 0;
    }

    DebugLog("KestrelInstaller!Initialize: Creating CKestrelComponent\n");
    {
        CRedirectionOff redirection;
        try {
            component = CreateComponent();
            if (component != nullptr) {
                // The trailing space lets a discovery switch at the very end match.
                CWString commandLine(os::GetCommandLine().c_str());
                commandLine.Append(L" ");
                component->ParseCmdLine(commandLine);
                // A failed initialisation is not ours to report: it becomes the
                // install state and message that the host reads.
                component->Initialize();
                component->RunDiscovery();
                return 1;
            }
        } catch (...) {
            // A component that failed to construct does not exist; one cut
            // short in its initialisation would answer the host with whatever
            // it had got to. Either way the next call starts again.
            LogCaughtException("KestrelInstaller!Initialize");
        }
    }
    if (component == nullptr) {
        DebugLog("KestrelInstaller!Initialize: Can't allocate CKestrelComponent object\n");
        // No cleanup will come for a component that does not exist.
        RemoveDriver("KestrelInstaller!Initialize");
    } else {
        Cleanup();
    }
    return 0;
}

}  // namespace

extern "C" KESTREL_EXPORT uint32_t GetInterfaceVersion(uint32_t* version) {
    // Stored even when the plug-in fails to initialise.
    if (version != nullptr) {
        *version = MRX_INTERFACE_VERSION;
    }
    try {
        return Initialize();
    } catch (...) {
        LogCaughtException("KestrelInstaller!GetInterfaceVersion");
        return 0;
    }
}

extern "C" KESTREL_EXPORT uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer) {
    try {
        if (Initialize() == 0) {
            return 0;
        }
        // A missing buffer is refused only where the component would write to
        // it; the ignored and unknown identifiers still reach it and are logged.
        if (buffer == nullptr && property >= MRXPROP_NAME && property <= MRXPROP_SUPPORTDOWNGRADE) {
            return 0;
        }
        CRedirectionOff redirection;
        return component->GetProperty(property, buffer, value, pointer);
    } catch (...) {
        LogCaughtException("KestrelInstaller!GetProperty");
        return 0;
    }
}

extern "C" KESTREL_EXPORT uint32_t Install(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2,
                                           void* pointer) {
    uint32_t result = MRXINSTALL_FAILED;
    try {
        if (Initialize() == 0) {
            return MRXINSTALL_FAILED;
        }
        // A host without a message buffer or output function still gets its result.
        wchar_t ownMessage[MRX_TEXT_CHARS];
        if (message == nullptr) {
            message = ownMessage;
        }
        if (output == nullptr) {
            output = DiscardOutput;
        }
        CRedirectionOff redirection;
        installing = true;
        result = component->Install(value, output, message, value2, pointer);
    } catch (...) {
        LogCaughtException("KestrelInstaller!Install");
        result = MRXINSTALL_FAILED;
    }
    installing = false;
    // Whatever happened, the component goes; a later call starts over.
    Cleanup();
    return result;
}

static_assert(std::is_same<decltype(&GetInterfaceVersion), GetInterfaceVersionFn>::value,
              "GetInterfaceVersion must match the host's declaration");
static_assert(std::is_same<decltype(&GetProperty), GetPropertyFn>::value,
              "GetProperty must match the host's declaration");
static_assert(std::is_same<decltype(&Install), InstallFn>::value, "Install must match the host's declaration");

// The log cannot throw; these two only log and clean up.
void OnLibraryAttach() {
    DebugLog("Kestrel flash engine built " __DATE__ " " __TIME__ "\n");
    DebugLog("KestrelInstaller!DllMain: DLL_PROCESS_ATTACH\n");
}

// Runs under the system's loader lock on Windows: it waits for no thread.
void OnLibraryDetach() {
    // Only a process that ends while Install waits for its worker gets here
    // with an installation running (the worker may still be at work where
    // the process ends by exit on another thread): the component is left to
    // it rather than deleted from under it.
    if (!installing) {
        Cleanup();
    }
    DebugLog("KestrelInstaller!DllMain: DLL_PROCESS_DETACH\n");
    DebugLog(nullptr);
}

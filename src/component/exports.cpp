// The plug-in's face to the deployment host: the three exports, the one
// component they share, its lazy creation and its cleanup, and the library's
// load and unload.
//
// Under WOW64 the 32-bit build lets the component see the native file system:
// redirection goes off around every call into the component and on again
// afterwards. Elsewhere EnableFsRedirection does nothing.
#include <cstdint>
#include <new>
#include <type_traits>

#include "component/component.h"
#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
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

CComponent* CreateComponent()
{
    return new (std::nothrow) CKestrelComponent();
}

int DiscardOutput(const wchar_t* format, ...)
{
    return 0;
}

// Run at the start of every export; 1 when the component is ready.
uint32_t Initialize()
{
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
    EnableFsRedirection(false);
    component = CreateComponent();
    if (component == nullptr) {
        EnableFsRedirection(true);
        DebugLog("KestrelInstaller!Initialize: Can't allocate CKestrelComponent object\n");
        // No cleanup will come for a component that does not exist.
        RemoveSysioDriver();
        return 0;
    }

    // The trailing space lets a discovery switch at the very end match.
    CWString commandLine(os::GetCommandLine().c_str());
    commandLine.Append(L" ");
    component->ParseCmdLine(commandLine);
    // A failed initialisation is not ours to report: it becomes the install
    // state and message that the host reads.
    component->Initialize();
    component->RunDiscovery();
    EnableFsRedirection(true);
    return 1;
}

// After Install, and at unload.
void Cleanup()
{
    if (component == nullptr) {
        return;
    }
    DebugLog("KestrelInstaller!Cleanup: Deleting CKestrelComponent\n");
    EnableFsRedirection(false);
    delete component;
    component = nullptr;
    EnableFsRedirection(true);
    RemoveSysioDriver();
}

}  // namespace

extern "C" KESTREL_EXPORT uint32_t GetInterfaceVersion(uint32_t* version)
{
    // Stored even when the plug-in fails to initialise.
    if (version != nullptr) {
        *version = MRX_INTERFACE_VERSION;
    }
    return Initialize();
}

extern "C" KESTREL_EXPORT uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value,
                                               void* pointer)
{
    if (Initialize() == 0) {
        return 0;
    }
    // A missing buffer is refused only where the component would write to
    // it; the ignored and unknown identifiers still reach it and are logged.
    if (buffer == nullptr && property >= MRXPROP_NAME && property <= MRXPROP_SUPPORTDOWNGRADE) {
        return 0;
    }
    EnableFsRedirection(false);
    const uint32_t result = component->GetProperty(property, buffer, value, pointer);
    EnableFsRedirection(true);
    return result;
}

extern "C" KESTREL_EXPORT uint32_t Install(uint32_t value, MrxOutputFunction output,
                                           wchar_t* message, uint32_t value2, void* pointer)
{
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
    EnableFsRedirection(false);
    const uint32_t result = component->Install(value, output, message, value2, pointer);
    EnableFsRedirection(true);
    Cleanup();
    return result;
}

static_assert(std::is_same<decltype(&GetInterfaceVersion), GetInterfaceVersionFn>::value,
              "GetInterfaceVersion must match the host's declaration");
static_assert(std::is_same<decltype(&GetProperty), GetPropertyFn>::value,
              "GetProperty must match the host's declaration");
static_assert(std::is_same<decltype(&Install), InstallFn>::value,
              "Install must match the host's declaration");

void OnLibraryAttach()
{
    DebugLog("Kestrel flash engine built " __DATE__ " " __TIME__ "\n");
    DebugLog("KestrelInstaller!DllMain: DLL_PROCESS_ATTACH\n");
}

void OnLibraryDetach()
{
    Cleanup();
    DebugLog("KestrelInstaller!DllMain: DLL_PROCESS_DETACH\n");
    DebugLog(nullptr);
}

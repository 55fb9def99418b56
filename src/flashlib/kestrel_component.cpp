/*
 * Connects the host's generic component to CKestrelFlash. Initialize runs the base initialisation
 * first. If nothing has failed by then, it sets the product id, the device id and the duration. It
 * then creates and initialises the engine, gives the image the package's version, and records
 * whether the engine is compatible and how the versions compare. SetInstallState turns those
 * results into the install state the host reads. Later, InstallWorker runs the engine's DoFlash
 * and writes the outcome and any message into the host's arguments.
 */
#include "flashlib/kestrel_component.h"

#include <new>

#include "component/host_abi.h"
#include "component/host_text.h"
#include "flashlib/kestrel_flash.h"
#include "flashlib/kestrel_image.h"
#include "foundation/caught_exception.h"
#include "foundation/debug_log.h"
#include "package/component_xml.h"
#include "package/xml_reader.h"
#include "platform/windows_system_access.h"

namespace {

constexpr const wchar_t* KESTREL_PRODUCT_ID = L"Power Management Controller";
constexpr uint32_t KESTREL_DURATION_SECONDS = 240;

}  // namespace

CKestrelComponent::CKestrelComponent() : m_Compatible(0), m_VersionCompare(0) {
    DebugLog("CKestrelComponent::CKestrelComponent()\n");
}

CKestrelComponent::~CKestrelComponent() {
    DebugLog("CKestrelComponent::~CKestrelComponent()\n");
    // The engine, which owns the channel and the controller object, is destroyed here in the
    // destructor body, before the CComponent base destructor runs.
    m_pFlash.reset();
}

// With nothrow, a failed allocation returns null instead of throwing; Initialize turns that null
// into "Out of memory.".
CFwFlash* CKestrelComponent::CreateFlash() { return new (std::nothrow) CKestrelFlash(); }

bool CKestrelComponent::Initialize() {
    CComponent::Initialize();
    DebugLog("CKestrelComponent::Initialize()\n");
    // When the base initialisation has already failed, every setup step is skipped and
    // SetInstallState reports MRXSTATE_INSTALLNOTALLOWED.
    if (m_InitFailed == 0) {
        m_SupportDiscovery = 1;
        m_ProductID = KESTREL_PRODUCT_ID;
        CXMLNode* key = m_pComponentXML->GetFirmwareKey();
        const wchar_t* keyName = key != nullptr ? key->GetAttribute(L"name") : nullptr;
        // A missing firmware key, or a key without a name attribute, leaves the device id empty.
        m_DeviceID = keyName != nullptr ? keyName : L"";
        m_Duration = KESTREL_DURATION_SECONDS;

        m_pFlash.reset(CreateFlash());
        if (!m_pFlash) {
            DebugLog("CKestrelComponent::Initialize: Can't allocate CKestrelFlash object\n");
            SetErrorMessage(L"Out of memory.");
            m_InitFailed = 1;
        } else if (!m_pFlash->Initialize()) {
            DebugLog("CKestrelComponent::Initialize: CKestrelFlash::Initialize failed\n");
            SetErrorMessage(m_pFlash->m_ErrorString);
            m_InitFailed = 1;
        } else {
            // No image when the update does not apply to this server. The
            // offered version is the package's, never the image file's.
            auto* image = dynamic_cast<CKestrelImage*>(m_pFlash->m_pImage.get());
            if (image != nullptr) {
                // This runs before CompareVersions, which reads the image's version; with no
                // image, that comparison uses a default version.
                image->SetImageVersion(m_pComponentXML->GetVersion());
            }
            m_Compatible = m_pFlash->IsCompatible() ? 1 : 0;
            if (m_Compatible != 0) {
                m_VersionCurrent = m_pFlash->m_CurrentVersion.ToString();
                m_VersionCompare = m_pFlash->CompareVersions();
            } else {
                // The engine's error may be empty, when this system is simply not listed, or may
                // hold a reason such as the controller not supporting updates.
                SetErrorMessage(m_pFlash->m_ErrorString);
                m_VersionCompare = 0;
            }
        }
    }
    SetInstallState();
    return m_InitFailed == 0;
}

// The checks run in a fixed order: an initialisation failure wins over incompatibility, which wins
// over the version result. For example, a compatible engine whose comparison gives
// FWVERSION_DEVICE_OLDER yields MRXSTATE_INSTALLEDOLDER. A comparison value not listed here yields
// MRXSTATE_UNKNOWN.
void CKestrelComponent::SetInstallState() {
    if (m_InitFailed != 0) {
        m_InstallState = MRXSTATE_INSTALLNOTALLOWED;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_INSTALLNOTALLOWED\n");
    } else if (m_Compatible == 0) {
        m_InstallState = MRXSTATE_NOTINSTALLEDNOTNEEDED;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_NOTINSTALLEDNOTNEEDED\n");
    } else if (m_VersionCompare == FWVERSION_SAME) {
        m_InstallState = MRXSTATE_INSTALLEDSAME;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDSAME\n");
    } else if (m_VersionCompare == FWVERSION_DEVICE_OLDER) {
        m_InstallState = MRXSTATE_INSTALLEDOLDER;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDOLDER\n");
    } else if (m_VersionCompare == FWVERSION_DEVICE_NEWER) {
        m_InstallState = MRXSTATE_INSTALLEDNEWER;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_INSTALLEDNEWER\n");
    } else {
        m_InstallState = MRXSTATE_UNKNOWN;
        DebugLog("CKestrelComponent::SetInstallState: MRXSTATE_UNKNOWN\n");
    }
}

void CKestrelComponent::InstallWorker(InstallArgs* args) {
    DebugLog("CKestrelComponent::InstallWorker: Entry\n");
    // A missing engine counts as a failure. An exception that DoFlash rethrows leaves this method
    // before args->result is set.
    if (m_pFlash && m_pFlash->DoFlash()) {
        args->result = MRXINSTALL_UPDATED;
        // The health log is a record of what happened; its failure changes
        // nothing, not even one for lack of memory: the firmware is updated.
        try {
            // Both the formatting and the event logging can throw, for example std::bad_alloc; the
            // handler below only logs, and the result stays MRXINSTALL_UPDATED.
            CWString text;
            text.Format(L"Updated %s firmware to version %s", m_ProductID.GetBuffer(), m_VersionNew.GetBuffer());
            CWindowsSystemAccess systemAccess;
            systemAccess.LogClass21Event(text);
        } catch (...) {
            LogCaughtException("CKestrelComponent::InstallWorker");
        }
    } else {
        DebugLog("CKestrelComponent::InstallWorker: DoFlash failed\n");
        // With no engine, the host receives an empty message.
        CopyHostText(args->message, m_pFlash ? m_pFlash->m_ErrorString.GetBuffer() : L"");
        args->result = MRXINSTALL_FAILED;
    }
    DebugLog("CKestrelComponent::InstallWorker: Exit (Result = %lu)\n", static_cast<unsigned long>(args->result));
}

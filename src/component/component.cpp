/*
 * Holds the generic state of an installable component and answers the host's property queries from
 * it. Initialize loads the package XML and takes the display name and new version from it.
 * ParseCmdLine decides whether discovery was asked for and which file it names. RunDiscovery acts
 * only when discovery is both supported and requested, collecting data first and writing the XML
 * after. GetProperty copies fields out with CopyHostText and reports state through
 * GetInstallState; m_InstallState also decides CanInstall.
 */
#include "component/component.h"

#include <cwchar>
#include <new>
#include <string>

#include "component/host_text.h"
#include "foundation/debug_log.h"
#include "os/command_line.h"
#include "package/component_xml.h"

namespace {

// Discovery file used when the /d switch names none.
const wchar_t DEFAULT_DISCOVERY_XML_FILE[] = L"VQ099999_disc.xml";

// Renders a flag for the log: any nonzero value prints TRUE.
const char* BoolText(uint32_t value) { return value != 0 ? "TRUE" : "FALSE"; }

}  // namespace

// Placeholders stay until Initialize replaces the name, description and new version. Silent
// install, silent update and downgrade start as supported; discovery starts unsupported and
// unrequested, and the state starts unknown.
CComponent::CComponent()
    : m_Name(L"(Name)"),
      m_Description(L"(Description)"),
      m_VersionCurrent(L"Unknown"),
      m_VersionNew(L"Unknown"),
      m_SupportSilentInstall(1),
      m_SupportSilentUpdate(1),
      m_SupportDowngrade(1),
      m_InitFailed(0),
      m_InstallState(MRXSTATE_UNKNOWN),
      m_SupportDiscovery(0),
      m_DiscoveryRequested(0),
      m_DiscoveryFailed(0),
      m_Duration(0) {
    DebugLog("CComponent::CComponent()\n");
}

CComponent::~CComponent() { DebugLog("CComponent::~CComponent()\n"); }

// Stores the text even when it is empty, which clears the message; only a non-empty message is
// logged.
void CComponent::SetErrorMessage(const CWString& text) {
    m_InstallMessage = text;
    if (!m_InstallMessage.IsEmpty()) {
        DebugLog("CComponent Error: %s\n", m_InstallMessage.GetNarrow());
    }
}

void CComponent::ParseCmdLine(CWString commandLine) {
    DebugLog("Command line: %s\n", commandLine.GetNarrow());

    // The switch is an argument: a program installed under a path such as
    // "C:\Tools -d x\" must not ask for discovery by its name alone.
    const int32_t programEnd = static_cast<int32_t>(os::GetProgramNameLength(commandLine.GetBuffer()));
    // Keeps only what follows the program name, so the searches below look at arguments alone.
    const CWString arguments = commandLine.Mid(programEnd, commandLine.GetLength() - programEnd);

    // Case-insensitive match that needs a space on both sides of the switch; the slash form is
    // searched first and wins whenever it is present.
    int32_t position = arguments.FindNoCase(L" /d ");
    if (position < 0) {
        position = arguments.FindNoCase(L" -d ");
    }
    if (position < 0) {
        return;
    }
    DebugLog("CComponent::ParseCmdLine: Found /d switch\n");
    m_DiscoveryRequested = 1;

    // The switch's four characters lie inside the text, so this stays in it.
    const wchar_t* start = arguments.GetBuffer() + position + 4;
    while (*start == L' ') {
        ++start;
    }
    wchar_t end = L' ';
    // A quoted name ends at the next quote and may hold spaces, while a bare name ends at the next
    // space. For example, ` -d  "a b.xml" x` gives a b.xml and ` /d c.xml x` gives c.xml.
    if (*start == L'"') {
        ++start;
        end = L'"';
    }
    const wchar_t* stop = std::wcschr(start, end);
    // With no closing character, the name runs to the end of the line.
    std::wstring token = stop != nullptr ? std::wstring(start, stop) : std::wstring(start);

    // A switch followed only by spaces, or by an empty pair of quotes, leaves the token empty and
    // selects the default file.
    m_DiscoveryXmlFile = token.empty() ? DEFAULT_DISCOVERY_XML_FILE : token.c_str();
    DebugLog("CComponent::ParseCmdLine: DiscoveryXmlFile = %s\n", m_DiscoveryXmlFile.GetNarrow());
}

bool CComponent::Initialize() {
    DebugLog("CComponent::Initialize()\n");
    // Cleared first, so a later successful call does not keep an earlier failure.
    m_InitFailed = 0;

    m_pComponentXML.reset(new (std::nothrow) CComponentXML());
    if (!m_pComponentXML) {
        DebugLog("CComponent::Initialize: Can't allocate CComponentXML object\n");
        m_InitFailed = 1;
        return false;
    }
    if (!m_pComponentXML->Initialize()) {
        DebugLog("CComponent::Initialize: CComponentXML::Initialize failed\n");
        m_InitFailed = 1;
        return false;
    }

    // The package has one display name; both properties carry it.
    m_Name = m_pComponentXML->GetTranslatedValue(L"name");
    m_Description = m_Name;
    m_VersionNew = m_pComponentXML->GetVersion();
    return true;
}

void CComponent::RunDiscovery() {
    // Needs both the support flag and the /d switch; otherwise m_DiscoveryFailed keeps its
    // previous value.
    if (m_SupportDiscovery == 0 || m_DiscoveryRequested == 0) {
        return;
    }
    // The XML is written only after collection succeeds; either failure sets m_DiscoveryFailed to
    // 1.
    m_DiscoveryFailed = CollectDiscoveryData() ? 0 : 1;
    if (m_DiscoveryFailed == 0) {
        m_DiscoveryFailed = WriteDiscoveryXml() ? 0 : 1;
    }
}

// Returns 1 when the property was answered and 0 when it is unknown or ignored. The buffer must
// fit the property: wide text for the four strings, an MrxInstallState for the state, a uint32_t
// for the three flags. value and pointer are not read.
uint32_t CComponent::GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer) {
    switch (property) {
        case MRXPROP_NAME:
            CopyHostText(static_cast<wchar_t*>(buffer), m_Name);
            DebugLog("CComponent::GetProperty: MRXPROP_NAME = \"%s\"\n", m_Name.GetNarrow());
            return 1;
        case MRXPROP_DESCRIPTION:
            CopyHostText(static_cast<wchar_t*>(buffer), m_Description);
            DebugLog("CComponent::GetProperty: MRXPROP_DESCRIPTION = \"%s\"\n", m_Description.GetNarrow());
            return 1;
        case MRXPROP_VERSIONCURRENT:
            CopyHostText(static_cast<wchar_t*>(buffer), m_VersionCurrent);
            DebugLog("CComponent::GetProperty: MRXPROP_VERSIONCURRENT = \"%s\"\n", m_VersionCurrent.GetNarrow());
            return 1;
        case MRXPROP_VERSIONNEW:
            CopyHostText(static_cast<wchar_t*>(buffer), m_VersionNew);
            DebugLog("CComponent::GetProperty: MRXPROP_VERSIONNEW = \"%s\"\n", m_VersionNew.GetNarrow());
            return 1;
        // Passes on GetInstallState's result, which is always 1.
        case MRXPROP_INSTALLSTATE: {
            MrxInstallState* record = static_cast<MrxInstallState*>(buffer);
            uint32_t result = GetInstallState(record);
            DebugLog("CComponent::GetProperty: MRXPROP_INSTALLSTATE: State = %d\n", static_cast<int>(record->state));
            DebugLog("CComponent::GetProperty: MRXPROP_INSTALLSTATE: Message = \"%s\"\n",
                     CWString(record->message).GetNarrow());
            return result;
        }
        case MRXPROP_SUPPORTSILENTINSTALL:
            *static_cast<uint32_t*>(buffer) = m_SupportSilentInstall;
            DebugLog("CComponent::GetProperty: MRXPROP_SUPPORTSILENTINSTALL = %s\n", BoolText(m_SupportSilentInstall));
            return 1;
        case MRXPROP_SUPPORTSILENTUPDATE:
            *static_cast<uint32_t*>(buffer) = m_SupportSilentUpdate;
            DebugLog("CComponent::GetProperty: MRXPROP_SUPPORTSILENTUPDATE = %s\n", BoolText(m_SupportSilentUpdate));
            return 1;
        case MRXPROP_SUPPORTDOWNGRADE:
            *static_cast<uint32_t*>(buffer) = m_SupportDowngrade;
            DebugLog("CComponent::GetProperty: MRXPROP_SUPPORTDOWNGRADE = %s\n", BoolText(m_SupportDowngrade));
            return 1;
        case MRXPROP_SETLOGSTRUCT:
            DebugLog("CComponent::GetProperty: MRXPROP_SETLOGSTRUCT (ignored)\n");
            return 0;
        default:
            DebugLog("CComponent::GetProperty: Unknown property %lu\n", static_cast<unsigned long>(property));
            return 0;
    }
}

void CComponent::PostInstall(uint32_t value, uint32_t result) {}

// The message starts empty, so states that attach no text report an empty string.
uint32_t CComponent::GetInstallState(MrxInstallState* record) {
    record->state = m_InstallState;
    record->message[0] = L'\0';

    switch (m_InstallState) {
        case MRXSTATE_INSTALLEDSAME:
            DebugLog("CComponent::GetInstallState: MRXSTATE_INSTALLEDSAME\n");
            break;
        case MRXSTATE_INSTALLEDOLDER:
            DebugLog("CComponent::GetInstallState: MRXSTATE_INSTALLEDOLDER\n");
            break;
        case MRXSTATE_INSTALLEDNEWER:
            DebugLog("CComponent::GetInstallState: MRXSTATE_INSTALLEDNEWER\n");
            break;
        case MRXSTATE_INSTALLEDNOTNEEDED:
            DebugLog("CComponent::GetInstallState: MRXSTATE_INSTALLEDNOTNEEDED\n");
            break;
        case MRXSTATE_NOTINSTALLEDNEEDED:
            DebugLog("CComponent::GetInstallState: MRXSTATE_NOTINSTALLEDNEEDED\n");
            break;
        case MRXSTATE_NOTINSTALLEDNOTNEEDED:
            DebugLog("CComponent::GetInstallState: MRXSTATE_NOTINSTALLEDNOTNEEDED\n");
            // Of the named states, only this one passes on a stored message, and only when one
            // exists.
            if (!m_InstallMessage.IsEmpty()) {
                CopyHostText(record->message, m_InstallMessage);
            }
            break;
        case MRXSTATE_INSTALLNOTALLOWED:
            DebugLog("CComponent::GetInstallState: MRXSTATE_INSTALLNOTALLOWED\n");
            // Falls back to a fixed text when no message was stored.
            CopyHostText(record->message, m_InstallMessage.IsEmpty() ? L"The component is incomplete or damaged."
                                                                     : m_InstallMessage.GetBuffer());
            break;
        // Any other value, MRXSTATE_UNKNOWN included, is reported as unknown with an error text,
        // so the host never receives an unlisted state.
        default:
            DebugLog("CComponent::GetInstallState: MRXSTATE_UNKNOWN\n");
            record->state = MRXSTATE_UNKNOWN;
            CopyHostText(record->message, L"Internal component error!");
            break;
    }
    return 1;
}

// Allowed when the component is installed in any version, or not installed but needed; the
// unknown, not-needed and not-allowed states refuse.
bool CComponent::CanInstall() {
    switch (m_InstallState) {
        case MRXSTATE_INSTALLEDSAME:
        case MRXSTATE_INSTALLEDOLDER:
        case MRXSTATE_INSTALLEDNEWER:
        case MRXSTATE_NOTINSTALLEDNEEDED:
            return true;
        default:
            return false;
    }
}

// Reports failure through args->result without doing any work.
void CComponent::InstallWorker(InstallArgs* args) { args->result = MRXINSTALL_FAILED; }

// Succeeds without collecting anything, so RunDiscovery goes straight on to WriteDiscoveryXml.
bool CComponent::CollectDiscoveryData() { return true; }

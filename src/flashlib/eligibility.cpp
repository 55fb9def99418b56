// CKestrelFlash: whether this package fits this server: firmware.ini, the
// server's line in it, the controller's own limits and the chipset, and the
// management processor's firmware.
#include <cwchar>
#include <new>

#include "channel/channel_interface.h"
#include "flashlib/kestrel_flash.h"
#include "foundation/debug_log.h"
#include "foundation/ini_file.h"
#include "platform/physical_memory.h"
#include "powermicro/power_micro.h"

namespace {

// One accepted value of [firmware].subtype, the controller type it selects, and the line logged
// when it matches.
struct CFamilyName {
    const wchar_t* name;
    uint32_t type;
    const char* logLine;
};

// In the order they are matched; letter case counts.
const CFamilyName FAMILIES[] = {
    {L"Alder", PWRMICRO_TYPE_ALDER, "CKestrelFlash::LoadIniFile: m_ControllerType = Alder\n"},
    {L"Beryl", PWRMICRO_TYPE_BERYL, "CKestrelFlash::LoadIniFile: m_ControllerType = Beryl\n"},
    {L"Cinder", PWRMICRO_TYPE_CINDER, "CKestrelFlash::LoadIniFile: m_ControllerType = Cinder\n"},
    {L"Dunlin", PWRMICRO_TYPE_DUNLIN, "CKestrelFlash::LoadIniFile: m_ControllerType = Dunlin\n"},
};

// Exact wide comparison: letter case and trailing spaces both count.
bool Equal(const CWString& a, const wchar_t* b) { return std::wcscmp(a.GetBuffer(), b) == 0; }

// The first pause before a record's status poll, in ms; absent: the fixed pace.
constexpr const wchar_t* FIRST_POLL_KEY = L"firstpoll";

// The chipset's stepping G starts above this revision (top bit not counted).
constexpr uint8_t CHIPSET_REVISION_BEFORE_GSTEP = 0x13;

}  // namespace

bool CKestrelFlash::LoadIniFile() {
    DebugLog("CKestrelFlash::LoadIniFile()\n");
    // The allocation does not throw: no memory, or a file that yields no entries, fails the load.
    m_pIniFile.reset(new (std::nothrow) CIniFile(KESTREL_INI_FILE));
    if (!m_pIniFile || m_pIniFile->GetCount() == 0) return false;

    if (!Equal(m_pIniFile->GetValue(L"firmware", L"type"), L"Kestrel")) {
        DebugLog("CKestrelFlash::LoadIniFile: [firmware].type != Kestrel\n");
        return false;
    }
    ReadFirstPollDelay();
    CWString subtype = m_pIniFile->GetValue(L"firmware", L"subtype");
    // A package that names no subtype is taken as Alder.
    if (subtype.IsEmpty()) subtype = L"Alder";
    for (const CFamilyName& family : FAMILIES) {
        if (Equal(subtype, family.name)) {
            m_ControllerType = family.type;
            DebugLog("%s", family.logLine);
            return true;
        }
    }
    DebugLog("CKestrelFlash::LoadIniFile: Invalid [firmware].subtype (%s)\n", subtype.GetNarrow());
    // An unknown subtype leaves no controller type behind, so nothing later can act on a stale
    // one.
    m_ControllerType = 0;
    return false;
}

void CKestrelFlash::ReadFirstPollDelay() {
    // Reset first so that every early return, absent key or bad text alike, leaves 0 and the fixed
    // polling pace.
    m_FirstPollMs = 0;
    const CWString text = m_pIniFile->GetValue(L"firmware", FIRST_POLL_KEY);
    if (text.IsEmpty()) return;
    // Plain decimal digits only: a unit, a sign or a fraction is a mistake
    // better caught than read as something else.
    uint32_t value = 0;
    const wchar_t* digit = text.GetBuffer();
    // The loop stops at the first non-digit, or once value passes the maximum, which also keeps
    // the multiplication from growing further; "12x" stops at 'x' and "abc" stops at 'a' with
    // value 0.
    for (; *digit >= L'0' && *digit <= L'9' && value <= PWRMICRO_FIRST_POLL_MAX_MS; ++digit) {
        value = value * 10 + static_cast<uint32_t>(*digit - L'0');
    }
    // Rejected when digits did not run to the end of the text, or when the number lies outside the
    // allowed range, including digit strings cut short by the loop's maximum.
    if (*digit != L'\0' || value < PWRMICRO_FIRST_POLL_MIN_MS || value > PWRMICRO_FIRST_POLL_MAX_MS) {
        DebugLog("CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (%s), polling every %u ms\n",
                 text.GetNarrow(), static_cast<unsigned>(PWRMICRO_PROGRAM_POLL_MS));
        return;
    }
    m_FirstPollMs = value;
    DebugLog("CKestrelFlash::LoadIniFile: [firmware].firstpoll = %u ms\n", static_cast<unsigned>(value));
}

bool CKestrelFlash::CheckSystem() {
    DebugLog("CKestrelFlash::CheckSystem()\n");
    // Only logged: the search still runs, and an empty product name cannot match because empty
    // lines are skipped.
    if (m_ProductName.IsEmpty() || m_SystemId.IsEmpty()) {
        DebugLog("CKestrelFlash::CheckSystem: SMBIOS is broken\n");
    }
    DebugLog("CKestrelFlash::CheckSystem: Product name = %s\n", m_ProductName.GetNarrow());
    DebugLog("CKestrelFlash::CheckSystem: ROM family   = %s\n", m_SystemId.GetNarrow());

    // A line matches either the exact product name or "SYSROM:" followed by the ROM family.
    const CWString romKey = CWString(L"SYSROM:") + m_SystemId;
    const CIniSection systems = m_pIniFile->GetSection(L"systems");
    for (int32_t index = 0; index < systems.GetCount(); ++index) {
        const CWString line = systems.GetLine(index);
        if (line.IsEmpty()) continue;
        DebugLog("CKestrelFlash::CheckSystem: [systems].%d = %s\n", static_cast<int>(index + 1), line.GetNarrow());
        if (Equal(line, m_ProductName) || Equal(line, romKey)) {
            // The matched line names the section whose require key CheckIfUpdateAllowed reads.
            m_SystemSection = line;
            return true;
        }
    }
    DebugLog("CKestrelFlash::CheckSystem: System not listed in firmware.ini\n");
    return false;
}

bool CKestrelFlash::CheckIfUpdateAllowed() {
    // Alder 0.x below 0.6 and Cinder 1.x below 1.2 are refused; Alder 0.5 is too old, Alder 1.0
    // and Cinder 2.0 are not.
    const bool alderTooOld =
        m_ControllerType == PWRMICRO_TYPE_ALDER && m_CurrentVersion.Major == 0 && m_CurrentVersion.Minor < 6;
    const bool cinderTooOld =
        m_ControllerType == PWRMICRO_TYPE_CINDER && m_CurrentVersion.Major == 1 && m_CurrentVersion.Minor < 2;
    // Tested before the plain age check, so a controller in its boot loader gets this log line
    // rather than the too-old one.
    if (alderTooOld && m_BootLoaderMode != 0) {
        // Its version reads 0.0 there, but the reader of the log must learn
        // that the controller is stranded, not that its firmware is old.
        DebugLog(
            "CKestrelFlash::CheckIfUpdateAllowed: The Alder controller is stranded in its boot loader (an "
            "earlier update did not finish); an Alder controller cannot be updated from its boot loader\n");
        return false;
    }
    if (alderTooOld || cinderTooOld) {
        DebugLog("CKestrelFlash::CheckIfUpdateAllowed: Current firmware is too old\n");
        return false;
    }

    // A system with no require key in its section is allowed without further checks.
    const CWString requirement = m_pIniFile->GetValue(m_SystemSection.GetBuffer(), L"require");
    if (requirement.IsEmpty()) {
        DebugLog("CKestrelFlash::CheckIfUpdateAllowed: OK to update\n");
        return true;
    }
    DebugLog("CKestrelFlash::CheckIfUpdateAllowed: %s.require = %s\n", m_SystemSection.GetNarrow(),
             requirement.GetNarrow());
    // GSTEP is the only requirement understood; any other text refuses the update.
    if (!Equal(requirement, L"GSTEP")) {
        DebugLog("CKestrelFlash::CheckIfUpdateAllowed: Unknown requirement\n");
        return false;
    }

    uint8_t revision = 0;
    if (!ReadPhysicalMemory(CHIPSET_REVISION_ADDRESS, &revision, 1)) {
        DebugLog("CKestrelFlash::CheckIfUpdateAllowed: Can't read Intel chipset revision\n");
        return false;
    }
    DebugLog("CKestrelFlash::CheckSystem: ChipsetRev = %02X\n", static_cast<unsigned>(revision));
    // The top bit is masked off: 0x94 reads as 0x14 and is allowed, while 0x13 or 0x93 is refused.
    if ((revision & 0x7F) > CHIPSET_REVISION_BEFORE_GSTEP) {
        DebugLog("CKestrelFlash::CheckIfUpdateAllowed: OK to update\n");
        return true;
    }
    DebugLog("CKestrelFlash::CheckIfUpdateAllowed: Chipset is not G Step or above\n");
    return false;
}

bool CKestrelFlash::CheckOrlaFirmware() {
    const uint32_t generation = m_pChannel->GetGeneration();
    const CFwVersion& version = m_pChannel->GetFirmwareVersion();
    // Generation 2 needs firmware 1.78 or later: 1.77 and 0.99 are refused, 1.78 and 2.0 pass.
    if (generation == 2 && (version.Major < 1 || (version.Major == 1 && version.Minor < 78))) {
        SetError(
            L"You must upgrade the Orla 2 firmware to version 1.78 (or later) before flashing the Power "
            L"Management Controller.");
        return false;
    }
    // Generations below 2 are refused outright; generations above 2 pass without a version check.
    if (generation < 2) {
        SetError(L"Power Management Controller flash is not supported on this version of the Orla firmware.");
        return false;
    }
    return true;
}

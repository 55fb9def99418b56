#include "platform/system_info.h"

#include "platform/platform_testing.h"
#include "platform/rom_flash_header.h"
#include "platform/smbios_table.h"

namespace {

// Destroyed when the process (or the library) goes; read only by the flash
// engine's initialisation.
CWString& RomFamily() {
    static CWString s_RomFamily;
    return s_RomFamily;
}

}  // namespace

CWString GetSystemProductName() {
    CSmbiosTable table;
    if (!table.Load()) return CWString();
    CWString name;
    const uint8_t* system = table.FindStructure(SMBIOS_TYPE_SYSTEM_INFORMATION);
    if (system != nullptr) name = table.GetFieldString(system, SMBIOS_PRODUCT_NAME_FIELD);
    name.TrimLeft();
    name.TrimRight(L' ');
    return name;
}

CWString GetSystemRomFamily() {
    CWString& family = RomFamily();
    if (family.IsEmpty()) {
        CRomFlashHeader header;
        family = header.GetString2();
    }
    if (family.IsEmpty()) {
        CSmbiosTable table;
        if (table.Load()) {
            const uint8_t* bios = table.FindStructure(SMBIOS_TYPE_BIOS_INFORMATION);
            if (bios != nullptr) family = table.GetFieldString(bios, SMBIOS_BIOS_VERSION_FIELD);
        }
    }
    return family;
}

void ResetSystemRomFamilyForTesting() { RomFamily().Empty(); }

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

// A string of SMBIOS system information without leading and trailing
// spaces. String number 0 reads as the first string, as the product name
// has always read it, unless zeroIsNone: then it is no string at all, as
// SMBIOS means it.
CWString GetSystemInformationString(uint32_t field, bool zeroIsNone) {
    CSmbiosTable table;
    if (!table.Load()) return CWString();
    CWString text;
    const uint8_t* system = table.FindStructure(SMBIOS_TYPE_SYSTEM_INFORMATION);
    if (system != nullptr && !(zeroIsNone && table.GetFieldByte(system, field) == 0)) {
        text = table.GetFieldString(system, field);
    }
    text.TrimLeft();
    text.TrimRight(L' ');
    return text;
}

}  // namespace

CWString GetSystemProductName() { return GetSystemInformationString(SMBIOS_PRODUCT_NAME_FIELD, false); }

CWString GetSystemSerialNumber() { return GetSystemInformationString(SMBIOS_SERIAL_NUMBER_FIELD, true); }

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

// What machine this is: its product name, serial number and ROM family.
#pragma once

#include "foundation/wide_string.h"

// The product name of SMBIOS system information without leading and
// trailing spaces; empty when the system has none.
CWString GetSystemProductName();

// The serial number of SMBIOS system information, trimmed as the product
// name is; empty when the system has none.
CWString GetSystemSerialNumber();

// The ROM flash header's family, or else the SMBIOS BIOS version; empty
// when neither has one. Kept for the process once found.
CWString GetSystemRomFamily();

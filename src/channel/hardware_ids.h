// The management processor's PCI identities: the leading part of a present
// device's instance id (PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss).
#pragma once

#include <cstddef>

constexpr size_t ORLA_HARDWARE_ID_LENGTH = 37;

inline constexpr const wchar_t* ORLA_HARDWARE_IDS[] = {
    L"PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A", L"PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C51F5A",
    L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01301F5B", L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B",
    L"PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01321F5B",
};

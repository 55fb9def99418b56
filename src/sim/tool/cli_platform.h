// kestrel-sim's view of the system board: its part of "status" and the
// "dmi-dump" command.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {

// The system identity, the system I/O driver's device and the health driver
// with its records and variables, from a status's "platform" member.
void PrintPlatformStatus(const nlohmann::json& status, std::ostream& out);

// Writes the SMBIOS data of the state directory's profile as dmidecode's
// --dump-bin does (dmidecode --from-dump reads it). 0 done, 1 failed.
int WriteDmiDump(const std::string& stateDirectory, const std::string& file, std::ostream& err);

}  // namespace sim

/*
 * Prints the platform part of the status report and writes the dmi-dump file. The report covers
 * the system identity, the system I/O device, and the health driver's log and variables. The
 * printers read through StatusMember, so missing members show as empty text or "none" rather than
 * failing. WriteDmiDump works from the profile file in the state directory alone, never from a
 * server or the saved state.
 */
#include "sim/tool/cli_platform.h"

#include <filesystem>
#include <fstream>

#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/config/profile.h"
#include "sim/board/smbios_image.h"
#include "sim/tool/status_text.h"
#include "sim/text_file.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string PlatformText(const json& value) { return StatusText(value, ""); }

// Null prints as none without quotes and anything else in double quotes, so an empty string shows
// as "" and stays distinct from a missing value.
std::string Quoted(const json& value) { return value.is_null() ? "none" : "\"" + PlatformText(value) + "\""; }

}  // namespace

void PrintPlatformStatus(const json& status, std::ostream& out) {
    const json& platform = StatusMember(status, "platform");
    const json& system = StatusMember(platform, "system");
    out << "System: product " << Quoted(StatusMember(system, "productName")) << ", manufacturer "
        << Quoted(StatusMember(system, "manufacturer")) << ", serial " << Quoted(StatusMember(system, "serialNumber"))
        << ", UUID " << PlatformText(StatusMember(system, "uuid")) << "\n";
    out << "  BIOS: vendor " << Quoted(StatusMember(system, "biosVendor")) << ", version "
        << Quoted(StatusMember(system, "biosVersion")) << ", date " << Quoted(StatusMember(system, "biosDate")) << "\n";
    out << "  ROM flash header: ";
    // A null address means no ROM header, and the ROM family is printed only when an address
    // exists.
    if (StatusMember(system, "romHeaderAddress").is_null()) {
        out << "none\n";
    } else {
        // Addresses take at least five hex digits, so 0xE0 prints as 0x000E0.
        out << "at " << StatusHex(StatusMember(system, "romHeaderAddress"), 5) << ", ROM family "
            << Quoted(StatusMember(system, "romFamily")) << "\n";
    }
    out << "  SMBIOS " << PlatformText(StatusMember(system, "smbiosVersion")) << ": entry point at "
        << StatusHex(StatusMember(system, "entryPointAddress"), 5) << ", table at "
        << StatusHex(StatusMember(system, "tableAddress"), 5) << ", firmware table "
        << PlatformText(StatusMember(system, "firmwareTable")) << "\n";
    out << "  chipset revision " << StatusHex(StatusMember(system, "chipsetRevision"), 2) << "\n";

    const json& sysio = StatusMember(platform, "systemIoDevice");
    // "available" appears only for an explicit true; a missing member or false both print "not
    // available".
    out << "System I/O device \\\\.\\Global\\mrxsysio: "
        << (StatusMember(sysio, "available") == true ? "available" : "not available") << " ("
        << PlatformText(StatusMember(sysio, "reason")) << ")\n";

    const json& health = StatusMember(platform, "healthDriver");
    const json& records = StatusMember(health, "records");
    const json& variables = StatusMember(health, "variables");
    // The default runs the other way here: only an explicit false prints absent, so a missing
    // present member shows the driver as present.
    out << "Health driver \\\\.\\Global\\MrxHlth: " << (StatusMember(health, "present") == false ? "absent" : "present")
        << "\n";
    // A missing records list counts as empty, and iterating it prints nothing.
    out << "  health log:" << (records.empty() ? " empty" : "") << "\n";
    for (const json& record : records) {
        out << "    " << PlatformText(StatusMember(record, "time")) << "  class "
            << StatusHex(StatusMember(record, "class"), 2) << " code " << PlatformText(StatusMember(record, "code"))
            << "  " << PlatformText(StatusMember(record, "text")) << "\n";
    }
    out << "  variables:" << (variables.empty() ? " none" : "") << "\n";
    for (const json& variable : variables) {
        out << "    " << PlatformText(StatusMember(variable, "name")) << " ("
            << PlatformText(StatusMember(variable, "length")) << " bytes) "
            << PlatformText(StatusMember(variable, "data")) << "\n";
    }
}

// Since only the profile is read, the dump is the same whether or not a server runs on the
// directory.
int WriteDmiDump(const std::string& stateDirectory, const std::string& file, std::ostream& err) {
    fs::path profilePath = fs::path(stateDirectory) / PROFILE_FILE;
    std::string text;
    if (!ReadTextFile(profilePath.string(), &text)) {
        err << "kestrel-sim: " << stateDirectory << " holds no profile\n";
        return 1;
    }
    json profileJson;
    std::string error;
    CProfile profile;
    // Both JSON errors and profile errors land in error and are reported with the profile's path.
    if (!ParseJson(text, &profileJson, &error) || !CProfile::FromJson(profileJson, &profile, &error)) {
        err << "kestrel-sim: " << profilePath.string() << ": " << error << "\n";
        return 1;
    }
    std::vector<uint8_t> dump = BuildDmiDump(profile.system);
    // The output is written in place, truncating any earlier file of that name; a failed open or
    // write shows in the stream state checked after close.
    std::ofstream output(file, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
    output.close();
    if (!output) {
        err << "kestrel-sim: cannot write " << file << "\n";
        return 1;
    }
    return 0;
}

}  // namespace sim

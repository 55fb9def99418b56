#include "sim/tool/cli_platform.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/config/profile.h"
#include "sim/board/smbios_image.h"
#include "sim/tool/status_text.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json& Member(const json& object, const char* key) { return StatusMember(object, key); }
std::string Text(const json& value) { return StatusText(value, ""); }
std::string Hex(const json& value, int width) { return StatusHex(value, width); }

std::string Quoted(const json& value) { return value.is_null() ? "none" : "\"" + Text(value) + "\""; }

}  // namespace

void PrintPlatformStatus(const json& status, std::ostream& out) {
    const json& platform = Member(status, "platform");
    const json& system = Member(platform, "system");
    out << "System: product " << Quoted(Member(system, "productName")) << ", manufacturer "
        << Quoted(Member(system, "manufacturer")) << ", serial " << Quoted(Member(system, "serialNumber"))
        << ", UUID " << Text(Member(system, "uuid")) << "\n";
    out << "  BIOS: vendor " << Quoted(Member(system, "biosVendor")) << ", version "
        << Quoted(Member(system, "biosVersion")) << ", date " << Quoted(Member(system, "biosDate")) << "\n";
    out << "  ROM flash header: ";
    if (Member(system, "romHeaderAddress").is_null()) {
        out << "none\n";
    } else {
        out << "at " << Hex(Member(system, "romHeaderAddress"), 5) << ", ROM family "
            << Quoted(Member(system, "romFamily")) << "\n";
    }
    out << "  SMBIOS " << Text(Member(system, "smbiosVersion")) << ": entry point at "
        << Hex(Member(system, "entryPointAddress"), 5) << ", table at " << Hex(Member(system, "tableAddress"), 5)
        << ", firmware table " << Text(Member(system, "firmwareTable")) << "\n";
    out << "  chipset revision " << Hex(Member(system, "chipsetRevision"), 2) << "\n";

    const json& sysio = Member(platform, "systemIoDevice");
    out << "System I/O device \\\\.\\Global\\mrxsysio: "
        << (Member(sysio, "available") == true ? "available" : "not available") << " ("
        << Text(Member(sysio, "reason")) << ")\n";

    const json& health = Member(platform, "healthDriver");
    const json& records = Member(health, "records");
    const json& variables = Member(health, "variables");
    out << "Health driver \\\\.\\Global\\MrxHlth: " << (Member(health, "present") == false ? "absent" : "present")
        << "\n";
    out << "  health log:" << (records.empty() ? " empty" : "") << "\n";
    for (const json& record : records) {
        out << "    " << Text(Member(record, "time")) << "  class " << Hex(Member(record, "class"), 2) << " code "
            << Text(Member(record, "code")) << "  " << Text(Member(record, "text")) << "\n";
    }
    out << "  variables:" << (variables.empty() ? " none" : "") << "\n";
    for (const json& variable : variables) {
        out << "    " << Text(Member(variable, "name")) << " (" << Text(Member(variable, "length"))
            << " bytes) " << Text(Member(variable, "data")) << "\n";
    }
}

int WriteDmiDump(const std::string& stateDirectory, const std::string& file, std::ostream& err) {
    fs::path profilePath = fs::path(stateDirectory) / kProfileFile;
    std::ifstream input(profilePath, std::ios::binary);
    if (!input) {
        err << "kestrel-sim: " << stateDirectory << " holds no profile\n";
        return 1;
    }
    std::ostringstream text;
    text << input.rdbuf();
    json profileJson;
    std::string error;
    CProfile profile;
    if (!ParseJson(text.str(), &profileJson, &error) || !CProfile::FromJson(profileJson, &profile, &error)) {
        err << "kestrel-sim: " << profilePath.string() << ": " << error << "\n";
        return 1;
    }
    std::vector<uint8_t> dump = BuildDmiDump(profile.system);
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

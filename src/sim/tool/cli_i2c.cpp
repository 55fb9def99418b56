#include "sim/tool/cli_i2c.h"

#include <string>

#include "sim/tool/status_text.h"

namespace sim {

using nlohmann::json;

namespace {

const json& Member(const json& object, const char* key) { return StatusMember(object, key); }
std::string Text(const json& value) { return StatusText(value, "none"); }
std::string Hex(const json& value, int width) { return StatusHex(value, width); }

void PrintPowerController(const json& state, std::ostream& out) {
    out << "    family " << Text(Member(state, "family"));
    if (!Member(state, "actingAs").is_null()) out << " acting as " << Text(Member(state, "actingAs"));
    out << " (code " << Hex(Member(state, "familyCode"), 2) << "), mode " << Text(Member(state, "mode"))
        << (Member(state, "powered") == false ? " (no power)" : "") << ", version " << Text(Member(state, "version"))
        << "\n";
    out << "    flash SHA-256 " << Text(Member(state, "flashSha256")) << ", extended bytes "
        << Text(Member(state, "extendedBytes")) << ", records programmed " << Text(Member(state, "recordsProgrammed"))
        << "\n";
    out << "    configuration registers:";
    const json& configuration = Member(state, "configuration");
    for (auto item = configuration.begin(); configuration.is_object() && item != configuration.end(); ++item) {
        out << " " << item.key() << "=" << Hex(item.value(), 4);
    }
    out << "\n";
}

}  // namespace

void PrintI2cStatus(const json& status, std::ostream& out) {
    const json& devices = Member(status, "i2c");
    out << "I2C devices:" << (devices.empty() ? " none" : "") << "\n";
    for (const json& device : devices) {
        out << "  bus " << Text(Member(device, "bus")) << " address " << Hex(Member(device, "address"), 2) << "  "
            << Text(Member(device, "model")) << "\n";
        if (Member(device, "model") == "powerController") PrintPowerController(Member(device, "state"), out);
    }
}

}  // namespace sim

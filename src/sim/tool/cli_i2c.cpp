/*
 * Prints the I2C part of the status report from its "i2c" list: one line per device, plus the
 * state lines of a power controller. Every lookup goes through StatusMember, so a missing member
 * prints as "none" and a missing list as " none" rather than failing.
 */
#include "sim/tool/cli_i2c.h"

#include <string>

#include "sim/tool/status_text.h"

namespace sim {

using nlohmann::json;

namespace {

std::string I2cText(const json& value) { return StatusText(value, "none"); }

void PrintPowerController(const json& state, std::ostream& out) {
    out << "    family " << I2cText(StatusMember(state, "family"));
    // The acting-as part appears only when that member is present and not null.
    if (!StatusMember(state, "actingAs").is_null()) out << " acting as " << I2cText(StatusMember(state, "actingAs"));
    // "(no power)" is shown only for an explicit false; a missing powered member compares unequal
    // to false and adds nothing.
    out << " (code " << StatusHex(StatusMember(state, "familyCode"), 2) << "), mode "
        << I2cText(StatusMember(state, "mode")) << (StatusMember(state, "powered") == false ? " (no power)" : "")
        << ", version " << I2cText(StatusMember(state, "version")) << "\n";
    out << "    flash SHA-256 " << I2cText(StatusMember(state, "flashSha256")) << ", extended bytes "
        << I2cText(StatusMember(state, "extendedBytes")) << ", records programmed "
        << I2cText(StatusMember(state, "recordsProgrammed")) << "\n";
    out << "    configuration registers:";
    const json& configuration = StatusMember(state, "configuration");
    // The is_object test lets a missing or non-object configuration print an empty list. Registers
    // print with four hex digits, so 5 shows as 0x0005.
    for (auto item = configuration.begin(); configuration.is_object() && item != configuration.end(); ++item) {
        out << " " << item.key() << "=" << StatusHex(item.value(), 4);
    }
    out << "\n";
}

}  // namespace

void PrintI2cStatus(const json& status, std::ostream& out) {
    const json& devices = StatusMember(status, "i2c");
    out << "I2C devices:" << (devices.empty() ? " none" : "") << "\n";
    for (const json& device : devices) {
        out << "  bus " << I2cText(StatusMember(device, "bus")) << " address "
            << StatusHex(StatusMember(device, "address"), 2) << "  " << I2cText(StatusMember(device, "model")) << "\n";
        // Only a power controller gets the detail lines; other models print just the bus line.
        if (StatusMember(device, "model") == "powerController")
            PrintPowerController(StatusMember(device, "state"), out);
    }
}

}  // namespace sim

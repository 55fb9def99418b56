// The power controller's profile entry and its register layouts.
#include <cstdio>

#include "sim/config/json_values.h"
#include "sim/board/power_controller.h"

namespace sim {

using nlohmann::json;

namespace {

const CConfigRegister ALDER_CONFIG_REGISTERS[] = {
    {0x16, 0x0001}, {0x1C, 0xFFFF}, {0x1E, 0xFFFF}, {0x20, 0xFFFF}, {0x22, 0xFFFF}, {0x24, 0xFFFF}, {0x26, 0xFFFF},
    {0x28, 0xFFFF}, {0x2A, 0xFFFF}, {0x2C, 0xFFFF}, {0x2E, 0xFFFF}, {0x30, 0xFFFF}, {0x32, 0xFFFF}, {0x34, 0xFFFF},
    {0x36, 0xFFFF}, {0x38, 0xFFFF}, {0x3A, 0xFFFF}, {0x3C, 0xFFFF}, {0x3E, 0xFFFF}, {0x40, 0xFFFF}, {0x42, 0xFFFF},
    {0x44, 0xFFFF}, {0x46, 0xFFFF}, {0x4E, 0xFFFF}, {0x52, 0xFFFF}, {0x50, 0xFFFF}, {0x5A, 0xFFFF}, {0x1A, 0xFFFF},
};
const CConfigRegister BERYL_CONFIG_REGISTERS[] = {
    {0x2C, 0xFFFF}, {0x30, 0xFFFF}, {0x2E, 0xFFFF}, {0x1C, 0xFFFF}, {0x1A, 0xFFFF},
};
const CConfigRegister CINDER_EXTRA[] = {
    {0x6C, 0xFFFF},
    {0x6E, 0xFFFF},
    {0x70, 0xFFFF},
    {0x72, 0xFFFF},
};
// The family code in the high byte is the controller's own.
const CConfigRegister DUNLIN_EXTRA[] = {
    {0x02, 0x00FF}, {0x6C, 0xFFFF}, {0x6E, 0xFFFF}, {0x70, 0xFFFF}, {0x72, 0xFFFF}, {0x76, 0xFFFF},
};

// dualMode marks the families that can use either layout and whose flags mode bits select it; code
// is the default family code.
struct FamilyEntry {
    const char* name;
    ControllerFamily family;
    uint8_t code;
    bool dualMode;
};

// Lookup table for FindFamily and FamilyName; a family missing here gets "" from FamilyName.
const FamilyEntry FAMILIES[] = {
    {"alder", ControllerFamily::Alder, 2, false},
    {"beryl", ControllerFamily::Beryl, 4, false},
    {"cinder", ControllerFamily::Cinder, 7, true},
    {"dunlin", ControllerFamily::Dunlin, 12, true},
};

// Matches names exactly and case-sensitively; returns null for any name not in FAMILIES, which
// FromJson turns into an error.
const FamilyEntry* FindFamily(const std::string& name) {
    for (const FamilyEntry& entry : FAMILIES) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

// Only the two layout names are accepted; for anything else the output is left untouched.
bool ReadLayout(const std::string& name, RegisterLayout* layout) {
    if (name == "alder") {
        *layout = RegisterLayout::Alder;
    } else if (name == "beryl") {
        *layout = RegisterLayout::Beryl;
    } else {
        return false;
    }
    return true;
}

bool ReadPolls(const json& entry, const char* key, uint32_t* out, std::string* error) {
    // Seeded with the current setting so ReadMember is given the field's existing value; the
    // 0xFFFFFFFF limit keeps the cast to 32 bits lossless.
    uint64_t value = *out;
    if (!ReadMember(entry, key, 0xFFFFFFFF, &value, error)) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// "MAJOR.MINOR", each 0-15: the halves of the version word.
bool ParseFirmwareVersion(const std::string& text, uint8_t* major, uint8_t* minor) {
    // Splits at the first dot and limits each half to 0-15, so "1.0" gives major 1 and minor 0,
    // and text without a dot is rejected.
    size_t dot = text.find('.');
    uint64_t high = 0, low = 0;
    if (dot == std::string::npos || !ReadUnsignedText(text.substr(0, dot), 15, &high) ||
        !ReadUnsignedText(text.substr(dot + 1), 15, &low)) {
        return false;
    }
    *major = static_cast<uint8_t>(high);
    *minor = static_cast<uint8_t>(low);
    return true;
}

// {"0x1C": 4660, "30": 1}: register numbers as text, 16-bit values.
bool ReadRegisterValues(const json& entry, const char* key, std::map<uint8_t, uint16_t>* out, std::string* error) {
    auto member = entry.find(key);
    // An absent key is not an error and leaves the map as it was.
    if (member == entry.end()) return true;
    if (!member->is_object()) {
        *error = std::string("\"") + key + "\" must be an object of register numbers and values";
        return false;
    }
    for (auto item = member->begin(); item != member->end(); ++item) {
        uint64_t number = 0, value = 0;
        if (!ReadUnsignedText(item.key(), 0xFF, &number) || !ReadUnsigned(item.value(), 0xFFFF, &value)) {
            *error =
                std::string("\"") + key + "\": \"" + item.key() + "\" must be a register 0-255 with a value 0-65535";
            return false;
        }
        (*out)[static_cast<uint8_t>(number)] = static_cast<uint16_t>(value);
    }
    return true;
}

}  // namespace

const char* FamilyName(ControllerFamily family) {
    for (const FamilyEntry& entry : FAMILIES) {
        if (entry.family == family) return entry.name;
    }
    return "";
}

const char* LayoutName(RegisterLayout layout) { return layout == RegisterLayout::Alder ? "alder" : "beryl"; }

// Everything is parsed into a local copy and *out is assigned only at the end, so a failed parse
// leaves the caller's settings unchanged.
bool CPowerControllerSettings::FromJson(const json& entry, CPowerControllerSettings* out, std::string* error) {
    if (!OnlyKnownKeys(
            entry,
            {"bus", "address", "model", "family", "familyCode", "actingAs", "flagsMode", "bootLoader", "version",
             "registers", "defaults", "programPolls", "unlockPolls", "resetPolls", "programMs", "programStall"},
            "a \"powerController\" device", error)) {
        return false;
    }
    CPowerControllerSettings parsed;
    std::string text;
    if (!ReadMember(entry, "family", &text, error)) return false;
    const FamilyEntry* family = FindFamily(text);
    // An unknown name, or one ReadMember leaves empty, ends here, since "" matches no entry.
    if (family == nullptr) {
        *error = "a \"powerController\" needs a \"family\": alder, beryl, cinder or dunlin";
        return false;
    }
    parsed.family = family->family;
    parsed.familyCode = family->code;
    // Only beryl defaults to the Beryl layout; cinder and dunlin start on Alder until actingAs or
    // flagsMode says otherwise.
    parsed.layout = family->family == ControllerFamily::Beryl ? RegisterLayout::Beryl : RegisterLayout::Alder;

    uint64_t number = parsed.familyCode;
    if (!ReadMember(entry, "familyCode", 0xFF, &number, error)) return false;
    parsed.familyCode = static_cast<uint8_t>(number);

    text.clear();
    if (!ReadMember(entry, "actingAs", &text, error)) return false;
    // actingAs is rejected for single-mode families and for any value other than alder or beryl.
    if (!text.empty() && (!family->dualMode || !ReadLayout(text, &parsed.layout))) {
        *error = "\"actingAs\" is alder or beryl, and only for cinder and dunlin";
        return false;
    }
    // Dual-mode families default flagsMode to match the layout so far (Alder 1, Beryl 2);
    // single-mode families keep 0.
    if (family->dualMode) parsed.flagsMode = parsed.layout == RegisterLayout::Alder ? 1 : 2;
    number = parsed.flagsMode;
    if (!ReadMember(entry, "flagsMode", 3, &number, error)) return false;
    parsed.flagsMode = static_cast<uint8_t>(number);
    // An explicit flagsMode of 1 or 2 overrides actingAs: a cinder with actingAs beryl and
    // flagsMode 1 uses the Alder layout, while 0 or 3 keeps the layout.
    if (family->dualMode && (parsed.flagsMode == 1 || parsed.flagsMode == 2)) {
        parsed.layout = parsed.flagsMode == 1 ? RegisterLayout::Alder : RegisterLayout::Beryl;
    }

    if (!ReadMember(entry, "bootLoader", &parsed.bootLoader, error)) return false;
    text.clear();
    if (!ReadMember(entry, "version", &text, error)) return false;
    if (!text.empty() && !ParseFirmwareVersion(text, &parsed.versionMajor, &parsed.versionMinor)) {
        *error = "\"version\" must be MAJOR.MINOR, each 0-15";
        return false;
    }

    if (!ReadRegisterValues(entry, "registers", &parsed.registers, error) ||
        !ReadRegisterValues(entry, "defaults", &parsed.defaults, error)) {
        return false;
    }
    // PeekRegister builds the status word itself and StoreRegister ignores writes to it, so an
    // initial value for register 0 is refused.
    if (parsed.registers.count(CPowerController::STATUS_REGISTER) != 0) {
        *error = "\"registers\": the status register is the controller's own";
        return false;
    }
    // Checked only after layout and family are final, because they decide which registers take
    // defaults.
    std::vector<CConfigRegister> configuration = parsed.ConfigRegisters();
    for (const auto& item : parsed.defaults) {
        bool known = false;
        for (const CConfigRegister& config : configuration) known = known || config.number == item.first;
        if (!known) {
            char name[8];
            // Formats the register as in the profile, e.g. 28 becomes "0x1C".
            std::snprintf(name, sizeof name, "0x%02X", item.first);
            *error = std::string("\"defaults\": ") + name + " is no configuration register of this controller";
            return false;
        }
    }

    // Any invalid poll count or timer setting fails the whole entry before *out is touched.
    if (!ReadPolls(entry, "programPolls", &parsed.programPolls, error) ||
        !ReadPolls(entry, "unlockPolls", &parsed.unlockPolls, error) ||
        !ReadPolls(entry, "resetPolls", &parsed.resetPolls, error) || !parsed.programTimer.FromJson(entry, error)) {
        return false;
    }
    *out = parsed;
    return true;
}

// The order here is the order of ConfigValues; family extras always follow the layout's list.
std::vector<CConfigRegister> CPowerControllerSettings::ConfigRegisters() const {
    std::vector<CConfigRegister> list;
    if (layout == RegisterLayout::Alder) {
        list.assign(std::begin(ALDER_CONFIG_REGISTERS), std::end(ALDER_CONFIG_REGISTERS));
    } else {
        list.assign(std::begin(BERYL_CONFIG_REGISTERS), std::end(BERYL_CONFIG_REGISTERS));
    }
    if (family == ControllerFamily::Cinder) list.insert(list.end(), std::begin(CINDER_EXTRA), std::end(CINDER_EXTRA));
    if (family == ControllerFamily::Dunlin) list.insert(list.end(), std::begin(DUNLIN_EXTRA), std::end(DUNLIN_EXTRA));
    return list;
}

// Configuration registers without a listed default go back to 0.
uint16_t CPowerControllerSettings::Default(uint8_t number) const {
    auto found = defaults.find(number);
    return found == defaults.end() ? 0 : found->second;
}

std::unique_ptr<II2cDevice> CPowerController::Create(const json& settings, CFaultPlan* faults, std::string* error) {
    CPowerControllerSettings parsed;
    if (!CPowerControllerSettings::FromJson(settings, &parsed, error)) return nullptr;
    // nothrow new yields null on allocation failure instead of throwing, which is reported through
    // *error.
    std::unique_ptr<II2cDevice> device(new (std::nothrow) CPowerController(parsed, faults));
    if (!device) *error = "out of memory";
    return device;
}

}  // namespace sim

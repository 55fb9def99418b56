// What of the power controller survives a restart, and what status shows.
#include <cstdio>

#include "sim/config/json_values.h"
#include "sim/board/power_controller.h"

namespace sim {

using nlohmann::json;

namespace {

// Two uppercase hex digits, e.g. 0x1C, matching the key form the restore path reads back.
std::string RegisterName(uint8_t number) {
    char name[8];
    std::snprintf(name, sizeof name, "0x%02X", number);
    return name;
}

enum class SavedMode { BootLoader, Firmware };
// The mode is saved as the string "bootLoader" or "firmware" rather than as a number.
NLOHMANN_JSON_SERIALIZE_ENUM(SavedMode, {{SavedMode::BootLoader, "bootLoader"}, {SavedMode::Firmware, "firmware"}})

// The controller's plain state; its registers and flash are saved beside it.
struct CSavedController {
    SavedMode mode = SavedMode::Firmware;
    bool powered = true;
    bool session = false;
    uint16_t upperAddress = 0;
    uint8_t programmingStatus = 0;
    bool busy = false;
    uint32_t busyPolls = 0;
    uint8_t busyResult = 0;
    bool unlockPending = false;
    uint32_t unlockPolls = 0;
    bool resetPending = false;
    uint32_t resetPolls = 0;
    uint32_t recordsProgrammed = 0;
    uint64_t transactions = 0;
    uint64_t statusReads = 0;
};
// The WITH_DEFAULT form lets from_json fill members missing from the JSON with the struct's
// initial values.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedController, mode, powered, session, upperAddress,
                                                programmingStatus, busy, busyPolls, busyResult, unlockPending,
                                                unlockPolls, resetPending, resetPolls, recordsProgrammed, transactions,
                                                statusReads)

}  // namespace

json CPowerController::SaveState() const {
    json registers = json::object();
    for (size_t i = 0; i < m_Registers.size(); ++i) {
        // Only nonzero registers are written; restore starts from an all-zero array, so omitted
        // registers come back as 0.
        if (m_Registers[i] != 0) registers[RegisterName(static_cast<uint8_t>(i))] = m_Registers[i];
    }
    CSavedController saved;
    saved.mode = m_BootLoader ? SavedMode::BootLoader : SavedMode::Firmware;
    saved.powered = m_Powered;
    saved.session = m_Session;
    saved.upperAddress = m_UpperAddress;
    saved.programmingStatus = m_ProgramStatus;
    saved.busy = m_Busy;
    saved.busyPolls = m_BusyPolls;
    saved.busyResult = m_BusyResult;
    saved.unlockPending = m_UnlockPending;
    saved.unlockPolls = m_UnlockPolls;
    saved.resetPending = m_ResetPending;
    saved.resetPolls = m_ResetPolls;
    saved.recordsProgrammed = m_Records;
    saved.transactions = m_Transactions;
    saved.statusReads = m_StatusReads;
    // Serializes the plain fields first, then adds registers and flash as separate members beside
    // them.
    json state = saved;
    state["registers"] = registers;
    state["flash"] = m_Flash.SaveState();
    return state;
}

bool CPowerController::RestoreState(const json& state) {
    CSavedController saved;
    // "mode" must be present explicitly, because the defaulting read would otherwise silently pick
    // firmware.
    if (!ReadState(state, &saved) || !state.contains("mode")) return false;
    // The status bits are three wide; a pending change always has reads left to wait for.
    if (saved.programmingStatus > 7 || saved.busyResult > 7 || (saved.unlockPending && saved.unlockPolls == 0) ||
        (saved.resetPending && saved.resetPolls == 0)) {
        return false;
    }
    auto registers = state.find("registers");
    auto flash = state.find("flash");
    // Registers and flash are both required; an empty register object is accepted.
    if (registers == state.end() || !registers->is_object() || flash == state.end()) return false;
    std::array<uint16_t, 256> words{};
    for (auto item = registers->begin(); item != registers->end(); ++item) {
        uint64_t number = 0, value = 0;
        // Any bad key or value rejects the whole state; register numbers use the same text form as
        // the profile.
        if (!ReadUnsignedText(item.key(), 0xFF, &number) || !ReadUnsigned(item.value(), 0xFFFF, &value)) return false;
        words[number] = static_cast<uint16_t>(value);
    }
    // Flash is restored into a temporary, so the live controller is only changed once every part
    // has been validated.
    CFlashMemory memory;
    if (!memory.RestoreState(*flash)) return false;

    // Member assignment starts only after all checks have passed, so a failed restore leaves the
    // controller as it was.
    m_Registers = words;
    m_Flash = memory;
    m_BootLoader = saved.mode == SavedMode::BootLoader;
    m_Powered = saved.powered;
    m_Session = saved.session;
    m_UpperAddress = saved.upperAddress;
    m_ProgramStatus = saved.programmingStatus;
    m_Busy = saved.busy;
    m_BusyPolls = saved.busyPolls;
    m_BusyResult = saved.busyResult;
    m_UnlockPending = saved.unlockPending;
    m_UnlockPolls = saved.unlockPolls;
    m_ResetPending = saved.resetPending;
    m_ResetPolls = saved.resetPolls;
    m_Records = saved.recordsProgrammed;
    m_Transactions = saved.transactions;
    m_StatusReads = saved.statusReads;
    return true;
}

json CPowerController::Status() const {
    json configuration = json::object();
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        // Shows each configuration register as a read would, unmasked and with a read-only family
        // code or mode bits; ConfigValues masks instead.
        configuration[RegisterName(config.number)] = PeekRegister(config.number);
    }
    uint8_t major = 0, minor = 0;
    json version = nullptr;
    // Version stays JSON null when the flash reports none, e.g. after an erase.
    if (m_Flash.Version(&major, &minor)) version = std::to_string(major) + "." + std::to_string(minor);
    json status = {
        {"family", FamilyName(m_Settings.family)},
        {"familyCode", m_Settings.familyCode},
        {"layout", LayoutName(m_Settings.layout)},
        {"mode", m_BootLoader ? "boot loader" : "running firmware"},
        {"powered", m_Powered},
        {"version", version},
        {"flashSha256", m_Flash.ProgramSha256()},
        {"extendedBytes", m_Flash.ExtendedCount()},
        {"configuration", configuration},
        {"recordsProgrammed", m_Records},
        {"programmingStatus", PeekRegister(STATUS_REGISTER) & 0x07},
        {"transactions", m_Transactions},
        {"statusReads", m_StatusReads},
    };
    // Only dual-mode families report the layout they act as.
    if (m_Settings.family == ControllerFamily::Cinder || m_Settings.family == ControllerFamily::Dunlin) {
        status["actingAs"] = LayoutName(m_Settings.layout);
    }
    return status;
}

std::vector<uint16_t> CPowerController::ConfigValues() const {
    std::vector<uint16_t> values;
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        // Only the masked bits count, so for Alder the control register 0x16 contributes just bit
        // 0.
        values.push_back(PeekRegister(config.number) & config.mask);
    }
    return values;
}

}  // namespace sim

// What of the power controller survives a restart, and what status shows.
#include <cstdio>

#include "sim/config/json_values.h"
#include "sim/board/power_controller.h"

namespace sim {

using nlohmann::json;

namespace {

std::string RegisterName(uint8_t number) {
    char name[8];
    std::snprintf(name, sizeof name, "0x%02X", number);
    return name;
}

bool ReadByteMember(const json& state, const char* key, uint8_t maximum, uint8_t* out, std::string* error) {
    uint64_t value = *out;
    if (!ReadMember(state, key, maximum, &value, error)) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

bool ReadCountMember(const json& state, const char* key, uint32_t* out, std::string* error) {
    uint64_t value = *out;
    if (!ReadMember(state, key, 0xFFFFFFFF, &value, error)) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

json CPowerController::SaveState() const {
    json registers = json::object();
    for (size_t i = 0; i < m_Registers.size(); ++i) {
        if (m_Registers[i] != 0) registers[RegisterName(static_cast<uint8_t>(i))] = m_Registers[i];
    }
    return {
        {"mode", m_BootLoader ? "bootLoader" : "firmware"},
        {"powered", m_Powered},
        {"registers", registers},
        {"flash", m_Flash.SaveState()},
        {"session", m_Session},
        {"upperAddress", m_UpperAddress},
        {"programmingStatus", m_ProgramStatus},
        {"busy", m_Busy},
        {"busyPolls", m_BusyPolls},
        {"busyResult", m_BusyResult},
        {"unlockPending", m_UnlockPending},
        {"unlockPolls", m_UnlockPolls},
        {"resetPending", m_ResetPending},
        {"resetPolls", m_ResetPolls},
        {"recordsProgrammed", m_Records},
        {"transactions", m_Transactions},
        {"statusReads", m_StatusReads},
    };
}

bool CPowerController::RestoreState(const json& state) {
    if (!state.is_object()) return false;
    std::string error, mode;
    auto registers = state.find("registers");
    auto flash = state.find("flash");
    if (!ReadMember(state, "mode", &mode, &error) || (mode != "bootLoader" && mode != "firmware") ||
        registers == state.end() || !registers->is_object() || flash == state.end()) {
        return false;
    }
    std::array<uint16_t, 256> words{};
    for (auto item = registers->begin(); item != registers->end(); ++item) {
        uint64_t number = 0, value = 0;
        if (!ReadUnsignedText(item.key(), 0xFF, &number) || !ReadUnsigned(item.value(), 0xFFFF, &value)) return false;
        words[number] = static_cast<uint16_t>(value);
    }
    CFlashMemory memory;
    if (!memory.RestoreState(*flash)) return false;

    bool powered = true, session = false, busy = false, unlockPending = false, resetPending = false;
    uint64_t upper = 0, transactions = 0, statusReads = 0;
    uint8_t programStatus = 0, busyResult = 0;
    uint32_t busyPolls = 0, unlockPolls = 0, resetPolls = 0, records = 0;
    if (!ReadMember(state, "powered", &powered, &error) || !ReadMember(state, "session", &session, &error) ||
        !ReadMember(state, "upperAddress", 0xFFFF, &upper, &error) ||
        !ReadByteMember(state, "programmingStatus", 7, &programStatus, &error) ||
        !ReadMember(state, "busy", &busy, &error) || !ReadCountMember(state, "busyPolls", &busyPolls, &error) ||
        !ReadByteMember(state, "busyResult", 7, &busyResult, &error) ||
        !ReadMember(state, "unlockPending", &unlockPending, &error) ||
        !ReadCountMember(state, "unlockPolls", &unlockPolls, &error) ||
        !ReadMember(state, "resetPending", &resetPending, &error) ||
        !ReadCountMember(state, "resetPolls", &resetPolls, &error) ||
        !ReadCountMember(state, "recordsProgrammed", &records, &error) ||
        !ReadMember(state, "transactions", UINT64_MAX, &transactions, &error) ||
        !ReadMember(state, "statusReads", UINT64_MAX, &statusReads, &error)) {
        return false;
    }
    // A pending change always has reads left to wait for.
    if ((unlockPending && unlockPolls == 0) || (resetPending && resetPolls == 0)) return false;

    m_Registers = words;
    m_Flash = memory;
    m_BootLoader = mode == "bootLoader";
    m_Powered = powered;
    m_Session = session;
    m_UpperAddress = static_cast<uint16_t>(upper);
    m_ProgramStatus = programStatus;
    m_Busy = busy;
    m_BusyPolls = busyPolls;
    m_BusyResult = busyResult;
    m_UnlockPending = unlockPending;
    m_UnlockPolls = unlockPolls;
    m_ResetPending = resetPending;
    m_ResetPolls = resetPolls;
    m_Records = records;
    m_Transactions = transactions;
    m_StatusReads = statusReads;
    return true;
}

json CPowerController::Status() const {
    json configuration = json::object();
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        configuration[RegisterName(config.number)] = PeekRegister(config.number);
    }
    uint8_t major = 0, minor = 0;
    json version = nullptr;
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
    if (m_Settings.family == ControllerFamily::Cinder || m_Settings.family == ControllerFamily::Dunlin) {
        status["actingAs"] = LayoutName(m_Settings.layout);
    }
    return status;
}

std::vector<uint16_t> CPowerController::ConfigValues() const {
    std::vector<uint16_t> values;
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        values.push_back(PeekRegister(config.number) & config.mask);
    }
    return values;
}

}  // namespace sim

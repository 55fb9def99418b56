// The state file: what has happened to the machine, written after the
// requests that change it and taken up when the machine opens again.
#include <filesystem>
#include <string>

#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/text_file.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written as "format" at the top of every saved state.
constexpr int STATE_FORMAT = 1;

// A device on the I2C buses; its state is the model's own.
struct CSavedI2cDevice {
    uint32_t bus = 0;
    uint32_t address = 0;
    std::string model;
    json state;
};
// With the defaults variant, an item missing a member keeps the struct's default for it instead of
// failing to read.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedI2cDevice, bus, address, model, state)

}  // namespace

// Sections are restored in order: processor, PnP machine, I2C devices, platform, Windows, faults,
// region counter. An absent section leaves that part as it is. The first bad section stops with an
// error, but the sections before it stay restored.
bool CMachine::RestoreLocked(const std::string& statePath, bool profileGiven, std::string* error) {
    std::string text;
    json state;
    // An unreadable file, bad JSON or a non-object all give this same message, replacing any
    // parser error.
    if (!ReadTextFile(statePath, &text) || !ParseJson(text, &state, error) || !state.is_object()) {
        *error = statePath + ": not a state file";
        return false;
    }
    auto processor = state.find("managementProcessor");
    if (processor != state.end() && !ReadState(*processor, &m_Processor)) {
        *error = statePath + ": bad \"managementProcessor\"";
        return false;
    }
    auto machine = state.find("machine");
    if (machine != state.end() && !m_pPnp->RestoreState(*machine, error)) return false;
    auto devices = state.find("i2c");
    if (devices != state.end() && devices->is_array()) {
        for (const json& item : *devices) {
            CSavedI2cDevice saved;
            // Unreadable or out-of-range entries are skipped rather than failing the restore; for
            // example, bus 256 or address 0x10000 is skipped.
            if (!ReadState(item, &saved) || saved.bus > 0xFF || saved.address > 0xFFFF) continue;
            II2cDevice* device = m_Bus.Find(saved.bus, saved.address);
            // A profile that put another model there starts it afresh.
            if (device != nullptr && saved.model == device->Model() && !saved.state.is_null() &&
                !device->RestoreState(saved.state)) {
                *error = statePath + ": bad I2C device state";
                return false;
            }
        }
    }
    auto platform = state.find("platform");
    if (platform != state.end() && !m_pHardware->RestoreState(*platform, error)) {
        *error = statePath + ": " + *error;
        return false;
    }
    // A state saved before the registry existed gives its services their keys.
    auto windowsState = state.find("windows");
    if (windowsState == state.end()) {
        m_pWindows->AddServiceKeys();
    } else if (!m_pWindows->RestoreState(*windowsState, error)) {
        *error = statePath + ": " + *error;
        return false;
    }
    // Faults from a profile given at start win over those in the file. Only without one are the
    // saved faults read back.
    if (profileGiven) {
        m_Faults = m_Profile.faults;
    } else {
        auto faults = state.find("faults");
        if (faults != state.end() && !CFaultPlan::FromJson(*faults, &m_Faults, error)) {
            *error = statePath + ": " + *error;
            return false;
        }
    }
    uint64_t nextRegion = m_pChannelDriver->NextRegion();
    std::string ignored;
    // The driver's current counter is kept when the member is missing, unreadable or 0, so region
    // serials never restart at 0 from a saved value.
    if (ReadMember(state, "nextRegion", UINT64_MAX, &nextRegion, &ignored) && nextRegion > 0) {
        m_pChannelDriver->SetNextRegion(nextRegion);
    }
    return true;
}

// The whole state is rebuilt as text on every call, but the file is written only when the text
// differs from the last successful write. m_LastSaved changes only after the write succeeds, so a
// failed write is tried again on the next call.
bool CMachine::SaveLocked(std::string* error) {
    if (m_ReadOnly) return true;  // looked at only: the directory is a server's
    json devices = json::array();
    for (const auto& item : m_Bus.Devices()) {
        devices.push_back(
            CSavedI2cDevice{item.first.first, item.first.second, item.second->Model(), item.second->SaveState()});
    }
    json state = {
        {"format", STATE_FORMAT},
        {"managementProcessor", m_Processor},
        {"machine", m_pPnp->SaveState()},
        {"i2c", devices},
        {"platform", m_pHardware->SaveState()},
        {"windows", m_pWindows->SaveState()},
        {"faults", m_Faults.ToJson()},
        {"nextRegion", m_pChannelDriver->NextRegion()},
    };
    std::string text = DumpJson(state) + "\n";
    if (text == m_LastSaved) return true;
    if (!WriteTextFileAtomically((fs::path(m_StateDirectory) / STATE_FILE).string(), text)) {
        *error = "cannot write " + (fs::path(m_StateDirectory) / STATE_FILE).string();
        return false;
    }
    m_LastSaved = text;
    return true;
}

bool CMachine::Save(std::string* error) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Clearing the last text forces a write even when the state equals what was last written.
    m_LastSaved.clear();
    return SaveLocked(error);
}

}  // namespace sim

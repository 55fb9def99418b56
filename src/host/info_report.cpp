/*
 * Gathers the plug-in's answers into a PluginInfo and renders them as an aligned table or as JSON.
 * CollectPluginInfo makes every query once, and the formatters only read the result. A property
 * the plug-in did not answer becomes "(not answered)" in the table and null in JSON.
 * install_report reuses GetInfoJson and DumpJson for its before and after states.
 */
#include "host/info_report.h"

#include "component/host_abi.h"
#include "host/host_plugin.h"
#include "host/text_output.h"
#include "os/utf8.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* NOT_ANSWERED = "(not answered)";

void AddRow(std::string* out, const char* label, const std::string& value) {
    std::string row = label;
    // Pads the label to a 20-column field. For example, "Name" gets 16 spaces, so every value
    // starts in column 21. A label of 20 characters or more would be cut.
    row.resize(20, ' ');
    *out += row + value + "\n";
}

std::string TextValue(const PluginInfo::Text& text) {
    return text.answered ? os::WideToUtf8(text.value) : NOT_ANSWERED;
}

std::string FlagValue(const PluginInfo::Flag& flag) {
    return flag.answered ? (flag.value ? "yes" : "no") : NOT_ANSWERED;
}

nlohmann::ordered_json TextJson(const PluginInfo::Text& text) {
    return text.answered ? nlohmann::ordered_json(os::WideToUtf8(text.value)) : nlohmann::ordered_json();
}

nlohmann::ordered_json FlagJson(const PluginInfo::Flag& flag) {
    return flag.answered ? nlohmann::ordered_json(flag.value) : nlohmann::ordered_json();
}

}  // namespace

void CollectPluginInfo(CHostPlugin& plugin, PluginInfo* info) {
    // Each query runs whatever the earlier ones returned. A failed version call still lets every
    // property be asked, and the version is shown even when it is 0.
    info->ready = plugin.GetInterfaceVersion(&info->interfaceVersion) != 0;
    info->name.answered = plugin.GetText(MRXPROP_NAME, &info->name.value);
    info->description.answered = plugin.GetText(MRXPROP_DESCRIPTION, &info->description.value);
    info->versionCurrent.answered = plugin.GetText(MRXPROP_VERSIONCURRENT, &info->versionCurrent.value);
    info->versionNew.answered = plugin.GetText(MRXPROP_VERSIONNEW, &info->versionNew.value);
    info->stateAnswered = plugin.GetInstallState(&info->installState, &info->installMessage);
    info->silentInstall.answered = plugin.GetFlag(MRXPROP_SUPPORTSILENTINSTALL, &info->silentInstall.value);
    info->silentUpdate.answered = plugin.GetFlag(MRXPROP_SUPPORTSILENTUPDATE, &info->silentUpdate.value);
    info->downgrade.answered = plugin.GetFlag(MRXPROP_SUPPORTDOWNGRADE, &info->downgrade.value);
}

std::string FormatInfoTable(const PluginInfo& info) {
    std::string out;
    AddRow(&out, "Interface version",
           std::to_string(info.interfaceVersion) + (info.ready ? "" : " (the plug-in failed to initialise)"));
    AddRow(&out, "Name", TextValue(info.name));
    AddRow(&out, "Description", TextValue(info.description));
    AddRow(&out, "Current version", TextValue(info.versionCurrent));
    AddRow(&out, "New version", TextValue(info.versionNew));
    // The Message row appears only when the state was answered. Without it, the table has one row
    // fewer.
    if (info.stateAnswered) {
        std::string state = std::to_string(info.installState);
        const char* name = GetInstallStateName(info.installState);
        // The name is appended only for known states. State 8 shows "8 MRXSTATE_UNKNOWN", while
        // state 0 shows just "0".
        if (*name != '\0') state += std::string(" ") + name;
        AddRow(&out, "Install state", state);
        AddRow(&out, "Message", os::WideToUtf8(info.installMessage));
    } else {
        AddRow(&out, "Install state", NOT_ANSWERED);
    }
    AddRow(&out, "Silent install", FlagValue(info.silentInstall));
    AddRow(&out, "Silent update", FlagValue(info.silentUpdate));
    AddRow(&out, "Downgrade", FlagValue(info.downgrade));
    return out;
}

nlohmann::ordered_json GetInfoJson(const PluginInfo& info) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["interfaceVersion"] = info.interfaceVersion;
    json["ready"] = info.ready;
    json["name"] = TextJson(info.name);
    json["description"] = TextJson(info.description);
    json["versionCurrent"] = TextJson(info.versionCurrent);
    json["versionNew"] = TextJson(info.versionNew);
    if (info.stateAnswered) {
        json["installState"] = info.installState;
        // Unlike the table, JSON keeps the name key for unknown states, with the value "".
        json["installStateName"] = GetInstallStateName(info.installState);
        json["installMessage"] = os::WideToUtf8(info.installMessage);
    } else {
        json["installState"] = nullptr;
        json["installStateName"] = nullptr;
        json["installMessage"] = nullptr;
    }
    json["supportSilentInstall"] = FlagJson(info.silentInstall);
    json["supportSilentUpdate"] = FlagJson(info.silentUpdate);
    json["supportDowngrade"] = FlagJson(info.downgrade);
    return json;
}

std::string DumpJson(const nlohmann::ordered_json& json) {
    // WideToUtf8 gives valid UTF-8 only; replacing is a safety net, never
    // a reason to throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string FormatInfoJson(const PluginInfo& info) { return DumpJson(GetInfoJson(info)) + "\n"; }

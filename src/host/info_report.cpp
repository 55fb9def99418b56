#include "host/info_report.h"

#include "component/host_abi.h"
#include "host/host_plugin.h"
#include "host/json_writer.h"
#include "host/text_output.h"
#include "os/utf8.h"

namespace {

constexpr const char* kNotAnswered = "(not answered)";

void AddRow(std::string* out, const char* label, const std::string& value) {
    std::string row = label;
    row.resize(20, ' ');
    *out += row + value + "\n";
}

std::string TextValue(const PluginInfo::Text& text) {
    return text.answered ? os::WideToUtf8(text.value) : kNotAnswered;
}

std::string FlagValue(const PluginInfo::Flag& flag) {
    return flag.answered ? (flag.value ? "yes" : "no") : kNotAnswered;
}

void AddText(CJsonObject* json, const char* key, const PluginInfo::Text& text) {
    if (text.answered) {
        json->AddString(key, text.value);
    } else {
        json->AddNull(key);
    }
}

void AddFlag(CJsonObject* json, const char* key, const PluginInfo::Flag& flag) {
    if (flag.answered) {
        json->AddBool(key, flag.value);
    } else {
        json->AddNull(key);
    }
}

}  // namespace

void CollectPluginInfo(CHostPlugin& plugin, PluginInfo* info) {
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
    AddRow(&out, "Interface version", std::to_string(info.interfaceVersion) +
                                          (info.ready ? "" : " (the plug-in failed to initialise)"));
    AddRow(&out, "Name", TextValue(info.name));
    AddRow(&out, "Description", TextValue(info.description));
    AddRow(&out, "Current version", TextValue(info.versionCurrent));
    AddRow(&out, "New version", TextValue(info.versionNew));
    if (info.stateAnswered) {
        std::string state = std::to_string(info.installState);
        const char* name = GetInstallStateName(info.installState);
        if (*name != '\0') state += std::string(" ") + name;
        AddRow(&out, "Install state", state);
        AddRow(&out, "Message", os::WideToUtf8(info.installMessage));
    } else {
        AddRow(&out, "Install state", kNotAnswered);
    }
    AddRow(&out, "Silent install", FlagValue(info.silentInstall));
    AddRow(&out, "Silent update", FlagValue(info.silentUpdate));
    AddRow(&out, "Downgrade", FlagValue(info.downgrade));
    return out;
}

std::string FormatInfoJson(const PluginInfo& info) {
    CJsonObject json;
    json.AddNumber("interfaceVersion", info.interfaceVersion);
    json.AddBool("ready", info.ready);
    AddText(&json, "name", info.name);
    AddText(&json, "description", info.description);
    AddText(&json, "versionCurrent", info.versionCurrent);
    AddText(&json, "versionNew", info.versionNew);
    if (info.stateAnswered) {
        json.AddNumber("installState", info.installState);
        json.AddString("installStateName", NarrowToWide(GetInstallStateName(info.installState)));
        json.AddString("installMessage", info.installMessage);
    } else {
        json.AddNull("installState");
        json.AddNull("installStateName");
        json.AddNull("installMessage");
    }
    AddFlag(&json, "supportSilentInstall", info.silentInstall);
    AddFlag(&json, "supportSilentUpdate", info.silentUpdate);
    AddFlag(&json, "supportDowngrade", info.downgrade);
    return json.GetText() + "\n";
}

// What `info` shows: everything the plug-in answers, gathered once, then
// written as an aligned table or as one JSON object.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

class CHostPlugin;

struct PluginInfo {
    bool ready = false;  // GetInterfaceVersion's result
    uint32_t interfaceVersion = 0;

    struct Text {
        bool answered = false;
        std::wstring value;
    };
    struct Flag {
        bool answered = false;
        bool value = false;
    };
    Text name, description, versionCurrent, versionNew;
    bool stateAnswered = false;
    uint32_t installState = 0;
    std::wstring installMessage;
    Flag silentInstall, silentUpdate, downgrade;
};

// In the host's order: interface version first, then properties 1 to 8.
void CollectPluginInfo(CHostPlugin& plugin, PluginInfo* info);

// UTF-8 text, lines ending in '\n'.
std::string FormatInfoTable(const PluginInfo& info);
std::string FormatInfoJson(const PluginInfo& info);

// The members of info --json, in its order; install --json's states before
// and after have the same form.
nlohmann::ordered_json GetInfoJson(const PluginInfo& info);
// The host's JSON on one line, without a line feed.
std::string DumpJson(const nlohmann::ordered_json& json);

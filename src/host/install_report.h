// What `install --json` writes when the installation ends: the component as
// the plug-in saw it before, Install's answer, and the component as a fresh
// load of the plug-in sees it afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "host/info_report.h"
#include "host/progress_tracker.h"

struct InstallReport {
    bool loaded = false;  // before holds the plug-in's answers
    PluginInfo before;
    bool installCalled = false;
    uint32_t result = 0;
    std::wstring message;  // what the plug-in left in the message buffer
    uint32_t elapsedMs = 0;
    // As the debug log told it: the step it failed at, or else the last.
    FlashStep lastStep = FlashStep::Starting;
    uint32_t recordsSent = 0;
    bool afterRead = false;
    PluginInfo after;
    std::string error;  // the host's complaint, empty on success
};

// One JSON object on one line, ending in '\n'. What was never reached (the
// plug-in not loaded, Install not called, the state after not read) is null.
std::string FormatInstallJson(const InstallReport& report);

/*
 * Builds install --json's single-line object. The keys are always present in a fixed order. Each
 * part the run did not reach is null: the state before when the plug-in never loaded, the result
 * fields when Install was never called, and the state after when it was not read.
 */
#include "host/install_report.h"

#include <nlohmann/json.hpp>

#include "component/host_abi.h"
#include "host/text_output.h"
#include "os/utf8.h"

std::string FormatInstallJson(const InstallReport& report) {
    using Json = nlohmann::ordered_json;
    Json json = Json::object();
    json["before"] = report.loaded ? GetInfoJson(report.before) : Json();
    if (report.installCalled) {
        json["result"] = report.result;
        json["updated"] = report.result == MRXINSTALL_UPDATED;
        json["message"] = os::WideToUtf8(report.message);
        json["elapsedMs"] = report.elapsedMs;
        json["lastStep"] = GetFlashStep(report.lastStep).progressName;
        json["recordsSent"] = report.recordsSent;
    } else {
        json["result"] = nullptr;
        // "updated" stays a boolean even here, so a reader can always test it directly.
        json["updated"] = false;
        json["message"] = nullptr;
        json["elapsedMs"] = nullptr;
        json["lastStep"] = nullptr;
        json["recordsSent"] = nullptr;
    }
    json["after"] = report.afterRead ? GetInfoJson(report.after) : Json();
    // An empty error string means no error and is written as null.
    json["error"] = report.error.empty() ? Json() : Json(report.error);
    return DumpJson(json) + "\n";
}

/*
 * Builds the steps array from FLASH_STEPS in table order and writes it to standard output;
 * RunSteps returns EXIT_OK in every case.
 */
#include "host/steps_report.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "flashsteps/flash_steps.h"
#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/info_report.h"
#include "os/utf8.h"

namespace {

nlohmann::ordered_json TextOrNull(const char* text) {
    // A default-constructed ordered_json is null, which stands for a step without that text.
    return text != nullptr ? nlohmann::ordered_json(text) : nlohmann::ordered_json();
}

}  // namespace

std::string FormatStepsJson() {
    using Json = nlohmann::ordered_json;
    Json steps = Json::array();
    for (const FlashStepText& text : FLASH_STEPS) {
        Json step = Json::object();
        step["name"] = text.progressName;
        step["logLine"] = TextOrNull(text.logLine);
        step["failureLine"] = TextOrNull(text.failureLine);
        // The message is wide text, so it is converted to UTF-8 before the JSON library takes it.
        step["message"] = text.message != nullptr ? Json(os::WideToUtf8(text.message)) : Json();
        steps.push_back(step);
    }
    return DumpJson(steps) + "\n";
}

int RunSteps() {
    const std::string text = FormatStepsJson();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return EXIT_OK;
}

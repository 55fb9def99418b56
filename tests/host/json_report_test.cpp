/*
 * Tests the JSON text the host produces. FormatInfoJson is compared byte for byte.
 * FormatInstallJson is checked as exact text around its result members and, after parsing with
 * nlohmann::json, for its before, after and error members. FormatStepsJson is checked against the
 * FLASH_STEPS table entry by entry. Each output must be a single line ending in a newline.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "component/host_abi.h"
#include "host/info_report.h"
#include "host/install_report.h"
#include "host/steps_report.h"
#include "os/utf8.h"

namespace {

// Every member is set as answered, each pairing an answered flag with a value; members left
// unanswered print as null.
PluginInfo AnsweredInfo(const wchar_t* current, uint32_t state) {
    PluginInfo info;
    info.ready = true;
    info.interfaceVersion = 100;
    info.name = {true, L"Power Management Controller Firmware"};
    info.description = info.name;
    info.versionCurrent = {true, current};
    info.versionNew = {true, L"3.4"};
    info.stateAnswered = true;
    info.installState = state;
    info.silentInstall = {true, true};
    info.silentUpdate = {true, true};
    info.downgrade = {true, false};
    return info;
}

// Scripts compare info --json's text, so its members, their order and its
// escapes stay exactly as they are.
TEST(InfoJson, KeepsItsMembersOrderAndEscapes) {
    PluginInfo info = AnsweredInfo(L"1.6", MRXSTATE_INSTALLEDOLDER);
    info.name.value = L"a\"b\\c/\n\r\t\b\f\u00e9\x01\x1f";
    // The description prints null because it is marked unanswered, even though its value was
    // copied from name.
    info.description.answered = false;
    EXPECT_EQ(FormatInfoJson(info),
              "{\"interfaceVersion\":100,\"ready\":true,"
              "\"name\":\"a\\\"b\\\\c/\\n\\r\\t\\b\\f\xC3\xA9\\u0001\\u001f\","
              "\"description\":null,\"versionCurrent\":\"1.6\",\"versionNew\":\"3.4\","
              "\"installState\":2,\"installStateName\":\"MRXSTATE_INSTALLEDOLDER\",\"installMessage\":\"\","
              "\"supportSilentInstall\":true,\"supportSilentUpdate\":true,\"supportDowngrade\":false}\n");

    // A default PluginInfo with only the interface version set shows that ready defaults to false
    // and that every unanswered member prints null.
    PluginInfo silent;
    silent.interfaceVersion = 100;
    EXPECT_EQ(FormatInfoJson(silent),
              "{\"interfaceVersion\":100,\"ready\":false,\"name\":null,\"description\":null,"
              "\"versionCurrent\":null,\"versionNew\":null,\"installState\":null,\"installStateName\":null,"
              "\"installMessage\":null,\"supportSilentInstall\":null,\"supportSilentUpdate\":null,"
              "\"supportDowngrade\":null}\n");
}

struct InstallJsonCase {
    const char* what;
    InstallReport report;
    const char* expected;  // the members after "before", which the info test covers
};

// A successful run: the plug-in loaded, Install was called and info was read again afterwards;
// MRXINSTALL_UPDATED is expected to print as result 2 with "updated":true.
InstallReport Updated() {
    InstallReport report;
    report.loaded = true;
    report.before = AnsweredInfo(L"1.6", MRXSTATE_INSTALLEDOLDER);
    report.installCalled = true;
    report.result = MRXINSTALL_UPDATED;
    report.elapsedMs = 26140;
    report.lastStep = FlashStep::Finished;
    report.recordsSent = 65;
    report.afterRead = true;
    report.after = AnsweredInfo(L"3.4", MRXSTATE_INSTALLEDSAME);
    return report;
}

// Starts from the update case and changes only what a failure during flashing changes, so before
// and elapsedMs stay as in Updated.
InstallReport FailedWhileFlashing() {
    InstallReport report = Updated();
    report.result = MRXINSTALL_FAILED;
    report.message = L"Unable to flash the Power Management Controller!";
    report.lastStep = FlashStep::Flashing;
    report.recordsSent = 12;
    report.after = AnsweredInfo(L"Unknown", MRXSTATE_INSTALLEDOLDER);
    report.error = "installation failed (result 0)";
    return report;
}

// The plug-in never loaded: only error is set, so before, after and every install member must
// print as null.
InstallReport NoPlugin() {
    InstallReport report;
    report.error = "the plug-in ./KestrelInstaller64.so was not found";
    return report;
}

TEST(InstallJson, SaysWhatHappenedAndNullsWhatWasNeverReached) {
    const InstallJsonCase cases[] = {
        {"updated", Updated(),
         "\"result\":2,\"updated\":true,\"message\":\"\",\"elapsedMs\":26140,\"lastStep\":\"finished\","
         "\"recordsSent\":65"},
        {"failed", FailedWhileFlashing(),
         "\"result\":0,\"updated\":false,\"message\":\"Unable to flash the Power Management Controller!\","
         "\"elapsedMs\":26140,\"lastStep\":\"flashing\",\"recordsSent\":12"},
        {"no plug-in", NoPlugin(),
         "\"result\":null,\"updated\":false,\"message\":null,\"elapsedMs\":null,\"lastStep\":null,"
         "\"recordsSent\":null"},
    };
    for (const InstallJsonCase& c : cases) {
        const std::string text = FormatInstallJson(c.report);
        ASSERT_FALSE(text.empty()) << c.what;
        EXPECT_EQ(text.back(), '\n') << c.what;
        // The only newline must be the last character, which makes the output exactly one line.
        EXPECT_EQ(text.find('\n'), text.size() - 1) << c.what << ": more than one line";
        // The leading comma and the trailing "after" key pin both the order of the install members
        // and their place just before "after".
        const std::string middle = std::string(",") + c.expected + ",\"after\":";
        EXPECT_NE(text.find(middle), std::string::npos) << c.what << ": " << text;

        const nlohmann::json json = nlohmann::json::parse(text);
        // loaded decides whether before is an object equal to FormatInfoJson's output or null;
        // parsing both sides compares content, not spacing.
        if (c.report.loaded) {
            EXPECT_EQ(json["before"], nlohmann::json::parse(FormatInfoJson(c.report.before))) << c.what;
        } else {
            EXPECT_TRUE(json["before"].is_null()) << c.what;
        }
        if (c.report.afterRead) {
            EXPECT_EQ(json["after"], nlohmann::json::parse(FormatInfoJson(c.report.after))) << c.what;
        } else {
            EXPECT_TRUE(json["after"].is_null()) << c.what;
        }
        // An empty error string means there was no error, and it must print as null.
        if (c.report.error.empty()) {
            EXPECT_TRUE(json["error"].is_null()) << c.what;
        } else {
            EXPECT_EQ(json["error"], c.report.error) << c.what;
        }
    }
}

// Scripts take the update's wording from steps instead of copying it: every
// step of the table, in its order, with null where it has no such text.
TEST(StepsJson, ListsEveryStepOfTheTableOnOneLine) {
    const std::string text = FormatStepsJson();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "more than one line";
    const nlohmann::json steps = nlohmann::json::parse(text);
    ASSERT_TRUE(steps.is_array());
    ASSERT_EQ(steps.size(), FLASH_STEP_COUNT);
    // Null text pointers in the table must appear as JSON null.
    auto textOrNull = [](const char* value) { return value != nullptr ? nlohmann::json(value) : nlohmann::json(); };
    for (size_t i = 0; i < FLASH_STEP_COUNT; ++i) {
        const FlashStepText& step = FLASH_STEPS[i];
        SCOPED_TRACE(step.progressName);
        const nlohmann::json expected = {
            {"name", step.progressName},
            {"logLine", textOrNull(step.logLine)},
            {"failureLine", textOrNull(step.failureLine)},
            {"message", step.message != nullptr ? nlohmann::json(os::WideToUtf8(step.message)) : nlohmann::json()},
        };
        // Comparing parsed objects ignores member order, because nlohmann::json keeps object keys
        // sorted; the raw text search after the loop pins the order.
        EXPECT_EQ(steps[i], expected);
    }
    // The members' order and the wording of one step, as a script sees them.
    EXPECT_NE(text.find("{\"name\":\"unlocking\",\"logLine\":\"CKestrelFlash::DoFlash: Unlocking PIC\","
                        "\"failureLine\":\"CKestrelFlash::DoFlash: Unlock failed\","
                        "\"message\":\"Could not unlock the Power Management Controller!\"}"),
              std::string::npos)
        << text;
}

}  // namespace

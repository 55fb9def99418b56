// The server profile and the fault plan as JSON: defaults, refusals, and the
// forms a fault can be given in.
#include <gtest/gtest.h>

#include <string>

#include "sim/config/fault_plan.h"
#include "sim/config/json_values.h"
#include "sim/config/profile.h"

namespace {

using nlohmann::json;

sim::CProfile Parse(const std::string& text, std::string* error) {
    json value;
    sim::CProfile profile;
    EXPECT_TRUE(sim::ParseJson(text, &value, error)) << text;
    if (!sim::CProfile::FromJson(value, &profile, error)) profile.processorType = 0xEE;
    return profile;
}

// An empty object must give every default, so this test pins the profile a simulated server gets
// when nothing is configured.
TEST(ProfileTest, DefaultsAreAHealthyServerWithoutItsDriver) {
    std::string error;
    sim::CProfile profile = Parse("{}", &error);
    EXPECT_EQ(7, profile.processorType);
    EXPECT_EQ(0, profile.processorGeneration);
    EXPECT_EQ(2, profile.firmwareMajor);
    EXPECT_EQ(10, profile.firmwareMinor);
    EXPECT_EQ(2013, profile.firmwareYear);
    EXPECT_EQ(12, profile.firmwareMonth);
    EXPECT_EQ(31, profile.firmwareDay);
    EXPECT_EQ(2u, profile.driverGeneration);
    EXPECT_FALSE(profile.driverInstalled);
    EXPECT_EQ(0x0Au, profile.windowsMajor);
    EXPECT_EQ(0u, profile.windowsMinor);
    // Counts the devices flagged as the management processor: the defaults must hold exactly one,
    // and it must carry the default instance id.
    int processors = 0;
    for (const sim::CDeviceProfile& device : profile.devices) {
        if (!device.managementProcessor) continue;
        ++processors;
        EXPECT_EQ(sim::DEFAULT_PROCESSOR_INSTANCE_ID, device.instanceId);
    }
    EXPECT_EQ(1, processors);
    // More than two devices means the default list also holds devices other than the management
    // processor.
    EXPECT_GT(profile.devices.size(), 2u);
    ASSERT_EQ(2u, profile.i2c.size());
    EXPECT_EQ(2u, profile.i2c[0].bus);
    EXPECT_EQ(0x40u, profile.i2c[0].address);
    EXPECT_EQ("registers", profile.i2c[0].model);
    // A Beryl power controller where the Beryl layout's defaults look.
    EXPECT_EQ(3u, profile.i2c[1].bus);
    EXPECT_EQ(0x30u, profile.i2c[1].address);
    EXPECT_EQ("powerController", profile.i2c[1].model);
    EXPECT_EQ("beryl", profile.i2c[1].settings["family"]);
    EXPECT_EQ("1.0", profile.i2c[1].settings["version"]);

    // What it writes reads back the same.
    sim::CProfile again;
    // The round trip compares serialized forms, not fields, so each member that ToJson writes must
    // also be read back by FromJson, or the second ToJson differs.
    ASSERT_TRUE(sim::CProfile::FromJson(profile.ToJson(), &again, &error)) << error;
    EXPECT_EQ(profile.ToJson(), again.ToJson());
}

// Only the named members change: "devices" replaces the default list outright (one device left),
// while "i2c", not given, keeps both of its defaults.
TEST(ProfileTest, MembersOverrideTheDefaults) {
    std::string error;
    sim::CProfile profile =
        Parse(R"({"managementProcessor": {"type": 4, "firmware": "1.78", "firmwareDate": "2009-03-07",
                                                              "deviceControlEx": false},
                                      "channelDriver": {"generation": 1, "installed": true, "service": "Chif"},
                                      "devices": [{"instanceId": "PCI\\X\\1", "managementProcessor": true, "parent": 5}]})",
              &error);
    // Relies on a successful parse leaving the error string untouched at both the JSON step and
    // the profile step.
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(4, profile.processorType);
    // The firmware text "1.78" splits at the dot into major 1 and minor 78.
    EXPECT_EQ(1, profile.firmwareMajor);
    EXPECT_EQ(78, profile.firmwareMinor);
    EXPECT_EQ(2009, profile.firmwareYear);
    EXPECT_FALSE(profile.deviceControlEx);
    EXPECT_EQ(1u, profile.driverGeneration);
    EXPECT_EQ("Chif", profile.driverService);
    ASSERT_EQ(1u, profile.devices.size());
    EXPECT_EQ(5u, profile.devices[0].parent);
    EXPECT_EQ(2u, profile.i2c.size());
}

// Each entry differs from an accepted profile in one way: a misspelt key, a type of 256 outside a
// byte, a type given as text, firmware with no minor part, an early or impossible date, driver
// generation 3, an empty service, a duplicate instance id, a device with no instance id, an i2c
// entry with no model, two i2c entries on the same bus and address, a bad or unknown fault, or an
// array at the top.
TEST(ProfileTest, RefusedProfiles) {
    const char* const profiles[] = {
        R"({"managementProcesor": {}})",
        R"({"managementProcessor": {"type": 256}})",
        R"({"managementProcessor": {"type": "seven"}})",
        R"({"managementProcessor": {"firmware": "2"}})",
        R"({"managementProcessor": {"firmwareDate": "1989-12-31"}})",
        R"({"managementProcessor": {"firmwareDate": "2013-13-01"}})",
        R"({"channelDriver": {"generation": 3}})",
        R"({"channelDriver": {"service": ""}})",
        R"({"devices": [{"instanceId": "PCI\\A"}, {"instanceId": "PCI\\A"}]})",
        R"({"devices": [{"managementProcessor": true}]})",
        R"({"i2c": [{"bus": 2, "address": 64}]})",
        R"({"i2c": [{"bus": 2, "address": 64, "model": "registers"}, {"bus": 2, "address": 64, "model": "registers"}]})",
        R"({"faults": {"silent": "sometimes"}})",
        R"({"faults": {"nonsense": true}})",
        R"([1, 2])",
    };
    for (const char* text : profiles) {
        std::string error;
        // A refusal must show both the marker processorType that Parse sets on failure and a
        // non-empty message, so a silent refusal still fails the test.
        EXPECT_EQ(0xEE, Parse(text, &error).processorType) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Each case sets one fault on a fresh plan. Counts take a number, its decimal text or true; pairs
// read "every:times", so "3:2" passes but "3:4" and "3:0" do not; errorCodes take "command:code"
// or "command:code:count", where a count of 0 is refused; programmingError accepts 7 but not 8 and
// refuses true.
TEST(FaultPlanTest, ValuesInTheirJsonAndTextForms) {
    struct Case {
        const char* name;
        json value;
        bool accepted;
    };
    // Rates are percentages from 0 to 100 with at most four decimals ("0.0001" passes, "0.00001"
    // fails), an optional "%" written with no space, and digits on both sides of any dot;
    // faultSeed takes the full unsigned 64-bit range as text and refuses negatives.
    const Case cases[] = {
        {"silent", true, true},
        {"silent", "on", true},
        {"silent", 2, false},
        {"runt", 3, true},
        {"runt", "3", true},
        {"runt", -1, false},
        {"runt", true, true},
        {"updateDriverError", "0xE000020B", true},
        {"updateDriverError", "0xZZ", false},
        {"errorCodes", "0x8C:1", true},
        {"errorCodes", "0x8C:1:0", false},
        {"errorCodes", "0x8C", false},
        {"errorCodes", json::array({{{"command", 2}, {"code", 5}, {"count", 1}}}), true},
        {"errorCodes", json::array({{{"command", 2}}}), false},
        {"instanceIdUnreadable", "PCI\\X", true},
        {"instanceIdUnreadable", json::array({"PCI\\X", 3}), false},
        {"controllerNakAt", 4, true},
        {"controllerNakEvery", 3, true},
        {"controllerNakEvery", "3:2", true},
        {"controllerNakEvery", true, true},
        {"controllerNakEvery", "3:4", false},
        {"controllerNakEvery", "3:0", false},
        {"controllerBadChecksumEvery", "2:1:1", false},
        {"unlockNeverTakes", true, true},
        {"programmingError", "3:2", true},
        {"programmingError", "3", true},
        {"programmingError", 7, true},
        {"programmingError", 8, false},
        {"programmingError", "0:2", false},
        {"programmingError", "3:0", false},
        {"programmingError", true, false},
        {"powerCutAfterRecord", "12", true},
        {"powerCutAtTransaction", 40, true},
        {"controllerNakRate", 10, true},
        {"controllerNakRate", 2.5, true},
        {"controllerNakRate", "2.5%", true},
        {"controllerNakRate", "0.0001", true},
        {"controllerNakRate", "100", true},
        {"controllerNakRate", 100.5, false},
        {"controllerNakRate", -1, false},
        {"controllerNakRate", "0.00001", false},
        {"controllerNakRate", "10 %", false},
        {"controllerNakRate", ".5", false},
        {"controllerNakRate", "5.", false},
        {"controllerBadChecksumRate", "5", true},
        {"controllerBadChecksumRate", true, false},
        {"faultSeed", "18446744073709551615", true},
        {"faultSeed", -3, false},
        {"noSuchFault", true, false},
    };
    // A new plan per case keeps the emptiness check below from seeing a fault left by an earlier
    // case.
    for (const Case& c : cases) {
        sim::CFaultPlan plan;
        std::string error;
        EXPECT_EQ(c.accepted, plan.Set(c.name, c.value, &error)) << c.name << " " << c.value.dump();
        // Acceptance and the error string must agree both ways: an accepted value writes no
        // message and a refused one always writes one.
        EXPECT_EQ(c.accepted, error.empty()) << c.name;
        if (!c.accepted) {
            EXPECT_TRUE(plan.ToJson().empty()) << "a refused value leaves the plan alone";
        }
    }
}

// ToJson writes only faults that are switched on, so an untouched plan serializes as an empty
// object.
TEST(FaultPlanTest, OnlyActiveFaultsAreWrittenAndTheyReadBack) {
    sim::CFaultPlan plan;
    std::string error;
    EXPECT_TRUE(plan.ToJson().empty());
    ASSERT_TRUE(plan.Set("outOfSequence", 4, &error));
    ASSERT_TRUE(plan.Set("errorCodes", "0x72:0x57:2", &error));
    ASSERT_TRUE(plan.Set("updateDriverHangs", true, &error));
    ASSERT_TRUE(plan.Set("controllerBadChecksumEvery", "5:2", &error));
    ASSERT_TRUE(plan.Set("programmingError", "4:3", &error));
    ASSERT_TRUE(plan.Set("controllerNakRate", "12.5%", &error));
    ASSERT_TRUE(plan.Set("faultSeed", 0, &error));
    json written = plan.ToJson();
    // Seven faults were set and seven are written, so none is dropped or doubled.
    EXPECT_EQ(7u, written.size());
    // The rate given as text "12.5%" comes back as the number 12.5, while pair faults keep their
    // "a:b" text form.
    EXPECT_EQ(12.5, written["controllerNakRate"]);
    // A seed of 0 is still written, so whether a seed is in use must be tracked apart from its
    // value.
    EXPECT_EQ(0u, written["faultSeed"]) << "a seed in use is kept, whatever its value";
    EXPECT_EQ("5:2", written["controllerBadChecksumEvery"]);
    EXPECT_EQ("4:3", written["programmingError"]);
    sim::CFaultPlan read;
    ASSERT_TRUE(sim::CFaultPlan::FromJson(written, &read, &error)) << error;
    EXPECT_EQ(written, read.ToJson());
    // "0x72:0x57:2" gives command 0x72 the code 0x57 twice: the first two takes return 0x57 and
    // the third returns 0, while the unlisted command 0x02 returns 0 and uses up nothing.
    EXPECT_EQ(0x57u, read.TakeErrorCode(0x72));
    EXPECT_EQ(0u, read.TakeErrorCode(0x02));
    EXPECT_EQ(0x57u, read.TakeErrorCode(0x72));
    EXPECT_EQ(0u, read.TakeErrorCode(0x72));
    // "4:3" yields error 4 on three takes, then 0 once the count is spent.
    EXPECT_EQ(4, read.TakeProgrammingError());
    EXPECT_EQ(4, read.TakeProgrammingError());
    EXPECT_EQ(4, read.TakeProgrammingError());
    EXPECT_EQ(0, read.TakeProgrammingError());
    // Turning one off by a null or false value.
    ASSERT_TRUE(read.Set("outOfSequence", nullptr, &error));
    ASSERT_TRUE(read.Set("updateDriverHangs", false, &error));
    ASSERT_TRUE(read.Set("controllerBadChecksumEvery", false, &error));
    ASSERT_TRUE(read.Set("controllerNakRate", nullptr, &error));
    EXPECT_TRUE(read.ToJson().empty());
}

}  // namespace

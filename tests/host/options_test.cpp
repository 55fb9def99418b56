/*
 * Table-driven check of ParseHostOptions: each case lists the arguments after the program name,
 * whether parsing must succeed, and the command, report file and log file it must yield. The loop
 * builds an argv the way a process receives it, runs the parser, and for a refused command line
 * only requires a non-empty error text. For an accepted one it compares the command, the json flag
 * and both optional files. Per the table, "--json" is accepted before or with info and install but
 * refused for discover, /d, steps or no command, and "--help" turns "install" into Help.
 */
#include "host/host_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One expected parse; command and the file names are checked only when valid is true.
struct OptionsCase {
    std::vector<const char*> args;
    bool valid;
    HostCommand command;
    const char* reportFile;  // null: none given
    const char* logFile;     // null: none given
};

TEST(HostOptions, ParsesCommandsFilesAndOptions) {
    // The json flag has no column: the loop sets its expectation from whether "--json" appears,
    // e.g. {"info", "--json"} expects json true and {"--json", "install"} expects it too.
    const OptionsCase cases[] = {
        {{"info"}, true, HostCommand::Info, nullptr, nullptr},
        {{"info", "--json"}, true, HostCommand::Info, nullptr, nullptr},
        {{"--log", "x.log", "install"}, true, HostCommand::Install, nullptr, "x.log"},
        {{"install", "--log=y.log"}, true, HostCommand::Install, nullptr, "y.log"},
        {{"discover"}, true, HostCommand::Discover, nullptr, nullptr},
        {{"discover", "r.xml"}, true, HostCommand::Discover, "r.xml", nullptr},
        {{"/d", "r.xml"}, true, HostCommand::DiscoverSwitch, "r.xml", nullptr},
        {{"-D"}, true, HostCommand::DiscoverSwitch, nullptr, nullptr},
        {{"install", "--help"}, true, HostCommand::Help, nullptr, nullptr},
        {{"--version"}, true, HostCommand::Version, nullptr, nullptr},
        {{}, false, HostCommand::Help, nullptr, nullptr},
        {{"--json"}, false, HostCommand::Help, nullptr, nullptr},
        {{"--json", "install"}, true, HostCommand::Install, nullptr, nullptr},
        {{"discover", "--json"}, false, HostCommand::Help, nullptr, nullptr},
        {{"/d", "--json"}, false, HostCommand::Help, nullptr, nullptr},
        {{"discover", "a", "b"}, false, HostCommand::Help, nullptr, nullptr},
        {{"discover", "/d"}, false, HostCommand::Help, nullptr, nullptr},
        {{"info", "--log"}, false, HostCommand::Help, nullptr, nullptr},
        {{"info", "--log="}, false, HostCommand::Help, nullptr, nullptr},
        {{"update"}, false, HostCommand::Help, nullptr, nullptr},
        {{"steps"}, true, HostCommand::Steps, nullptr, nullptr},
        {{"--log", "x.log", "steps"}, true, HostCommand::Steps, nullptr, "x.log"},
        {{"steps", "halting"}, false, HostCommand::Help, nullptr, nullptr},
        {{"steps", "--json"}, false, HostCommand::Help, nullptr, nullptr},
    };
    for (const OptionsCase& c : cases) {
        // The program name takes argv[0] so argc counts it, as on a real command line; the cast
        // only fits string literals to argv's char* type.
        std::vector<char*> argv{const_cast<char*>("kestrel-host")};
        // The arguments joined with spaces, e.g. " info --log", so a failing expectation names its
        // case.
        std::string shown;
        bool json = false;
        for (const char* arg : c.args) {
            argv.push_back(const_cast<char*>(arg));
            shown += std::string(" ") + arg;
            // The same rule the parser is held to: json is on exactly when "--json" was among the
            // arguments.
            json = json || std::string(arg) == "--json";
        }
        HostOptions options;
        std::string error;
        bool valid = ParseHostOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
        // ASSERT ends the whole test at the first case whose validity is wrong, printing the case
        // and the parser's error text.
        ASSERT_EQ(valid, c.valid) << shown << ": " << error;
        if (!valid) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(options.command, c.command) << shown;
        EXPECT_EQ(options.json, json) << shown;
        // A file must be reported as given exactly when the case names one; its text is compared
        // only then.
        EXPECT_EQ(options.hasReportFile, c.reportFile != nullptr) << shown;
        if (c.reportFile != nullptr) {
            EXPECT_EQ(options.reportFile, c.reportFile) << shown;
        }
        EXPECT_EQ(options.hasLogFile, c.logFile != nullptr) << shown;
        if (c.logFile != nullptr) {
            EXPECT_EQ(options.logFile, c.logFile) << shown;
        }
    }
}

}  // namespace

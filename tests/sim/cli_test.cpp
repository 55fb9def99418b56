// The kestrel-sim command line: usage, status and faults with and without a
// running server, and the program serving and stopping for real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/local_socket.h"
#include "os/process.h"
#include "sim/wire/admin_client.h"
#include "sim/tool/cli.h"
#include "sim/wire/connection.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
protected:
    // The directory is only named here, from two random numbers, not created. Tests that never
    // make state check that it stays absent.
    void SetUp() override {
        std::random_device random;
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-cli-" + std::to_string(random()) + std::to_string(random()));
    }
    // Errors are ignored because many tests never create the directory.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_State, ignored);
    }

    // Both streams are emptied first, so each call's output is read on its own.
    int Run(std::vector<std::string> args) {
        m_Out.str("");
        m_Err.str("");
        return sim::SimMain(args, m_Out, m_Err);
    }

    // A state directory as a server that ran once leaves it.
    void MakeState(const char* profile) {
        nlohmann::json value;
        std::string error;
        ASSERT_TRUE(sim::ParseJson(profile, &value, &error));
        ASSERT_TRUE(sim::CMachine::Open(m_State.string(), &value, &error)) << error;
    }

    // Runs "status --json" and parses its output, so callers can check single fields.
    nlohmann::json StatusJson() {
        EXPECT_EQ(0, Run({"status", "--state", m_State.string(), "--json"})) << m_Err.str();
        nlohmann::json status;
        std::string error;
        EXPECT_TRUE(sim::ParseJson(m_Out.str(), &status, &error)) << m_Out.str();
        return status;
    }

    fs::path m_State;
    std::ostringstream m_Out;
    std::ostringstream m_Err;
};

// Help exits with 0 and prints "Usage:" to standard output. Every malformed command line exits
// with 2.
TEST_F(CliTest, Usage) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    std::string state = m_State.string();
    const Case cases[] = {
        {{"--help"}, 0},
        {{"status", "--help"}, 0},
        {{}, 2},
        {{"launch", "--state", state}, 2},
        {{"status", "--state"}, 2},
        {{"status", "--state", state, "--verbose"}, 2},
        {{"status", "--state", state, "extra"}, 2},
        {{"fault", "--state", state}, 2},
        {{"fault", "--state", state, "--clear", "silent"}, 2},
        {{"fault", "--state", state, "a", "b", "c"}, 2},
        {{"stop", "--state", state, "--json"}, 2},
        {{"serve", "--state", state, "--clear"}, 2},
        {{"status", "--state", state, "--real-drivers"}, 2},
        {{"stop", "--state", state, "--real-drivers"}, 2},
    };
    for (const Case& c : cases) {
        std::string line;
        // The arguments joined by spaces name the failing case in the message.
        for (const std::string& arg : c.args) line += arg + " ";
        EXPECT_EQ(c.code, Run(c.args)) << line;
        if (c.code == 0) {
            EXPECT_NE(std::string::npos, m_Out.str().find("Usage:")) << line;
        }
    }
    EXPECT_FALSE(fs::exists(m_State)) << "usage errors touch nothing";
}

// Every word that starts with '-' is an option, wherever it stands: a
// negative number or a word after "--" is no fault value.
TEST_F(CliTest, UsageErrorsNameTheirCause) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    std::string state = m_State.string();
    const Case cases[] = {
        {{"status", "--state"}, "kestrel-sim: --state needs a value\n"},
        {{"serve", "--state", state, "--profile"}, "kestrel-sim: --profile needs a value\n"},
        {{"status", "--verbose", "--state", state}, "kestrel-sim: unknown option --verbose\n"},
        {{"fault", "--state", state, "outOfSequence", "-1"}, "kestrel-sim: unknown option -1\n"},
        {{"fault", "--state", state, "--", "--silent"}, "kestrel-sim: unknown option --\n"},
        {{"fault", "-x", "--state", state, "--y"}, "kestrel-sim: unknown option -x\n"},
        {{"launch", "--state", state}, "kestrel-sim: unknown command launch\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        EXPECT_EQ(2, Run(c.args)) << line;
        EXPECT_EQ(0u, m_Err.str().find(c.message)) << line << "\n" << m_Err.str();
        EXPECT_NE(std::string::npos, m_Err.str().find("Usage:")) << line;
    }
    EXPECT_FALSE(fs::exists(m_State)) << "usage errors touch nothing";
}

TEST_F(CliTest, WithoutAServerTheSavedStateIsShownAndChanged) {
    // Without a state directory, status and stop both return 1 and create nothing.
    EXPECT_EQ(1, Run({"status", "--state", m_State.string()}));
    EXPECT_FALSE(fs::exists(m_State));
    EXPECT_EQ(1, Run({"stop", "--state", m_State.string()}));

    // The profile marks the channel driver installed; the firmware then reads as 2.10.
    MakeState(R"({"channelDriver": {"installed": true}})");
    nlohmann::json status = StatusJson();
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_TRUE(status["channelDriver"]["installed"].get<bool>());
    EXPECT_EQ("2.10", status["managementProcessor"]["firmware"]);

    EXPECT_EQ(0, Run({"--state", "elsewhere", "fault", "outOfSequence", "--state", m_State.string(), "3"}))
        << "options stand anywhere; the last --state counts\n"
        << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "silent"})) << m_Err.str();
    // "0x8C:1:2" is accepted. The bracketed list then replaces it, so entry 0 is 0x8C = 140 and
    // entry 1 is 0x8B = 139.
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "errorCodes", "0x8C:1:2"})) << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "errorCodes", R"(["0x8C:1","0x8B:1"])"}))
        << "a value in brackets stays one word\n"
        << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "programmingError", "3:2"})) << m_Err.str();
    // Without a value, controllerNakEvery is stored as 1. "2.5%" stores the number 2.5.
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "controllerNakEvery"})) << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "controllerNakRate", "10"})) << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "controllerBadChecksumRate", "2.5%"})) << m_Err.str();
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "faultSeed", "42"})) << m_Err.str();
    // Out-of-range or malformed values return 2 and change nothing: a rate of 101, a non-numeric
    // runt, a programming error of "0" and an unknown fault name.
    EXPECT_EQ(2, Run({"fault", "--state", m_State.string(), "controllerNakRate", "101"}));
    EXPECT_EQ(2, Run({"fault", "--state", m_State.string(), "runt", "lots"}));
    EXPECT_EQ(2, Run({"fault", "--state", m_State.string(), "programmingError", "0"}));
    EXPECT_EQ(2, Run({"fault", "--state", m_State.string(), "noSuchFault"}));
    status = StatusJson();
    nlohmann::json faults = status["faults"];
    EXPECT_EQ(3, faults["outOfSequence"]);
    EXPECT_EQ(true, faults["silent"]);
    EXPECT_EQ(140, faults["errorCodes"][0]["command"]);
    EXPECT_EQ(139, faults["errorCodes"][1]["command"]);
    EXPECT_EQ("3:2", faults["programmingError"]);
    EXPECT_EQ(1, faults["controllerNakEvery"]);
    EXPECT_EQ(10, faults["controllerNakRate"]);
    EXPECT_EQ(2.5, faults["controllerBadChecksumRate"]);
    EXPECT_EQ(42u, faults["faultSeed"]);
    // The second I2C device's state shows the power controller as a Beryl running firmware 1.0.
    nlohmann::json controller = status["i2c"][1]["state"];
    EXPECT_EQ("beryl", controller["family"]);
    EXPECT_EQ("running firmware", controller["mode"]);
    EXPECT_EQ("1.0", controller["version"]);
    // 64 KiB erased but for the version word 1.0 at 0x0FFE.
    EXPECT_EQ("680d395bf9d936bb7dd841010b214e52a8ccf7853a0e7badfab27ecadd1ecda5", controller["flashSha256"]);

    // The text form shows the same faults and device details as the JSON.
    EXPECT_EQ(0, Run({"status", "--state", m_State.string()}));
    for (std::string text :
         {"not running", "firmware 2.10 (2013-12-31)", "service MrxCiDrv", "InfPath oem0.inf", "MrxCiDrv  running",
          "bus 2 address 0x40  registers", "outOfSequence = 3", "bus 3 address 0x30  powerController",
          "family beryl (code 0x04), mode running firmware, version 1.0",
          "flash SHA-256 680d395bf9d936bb7dd841010b214e52a8ccf7853a0e7badfab27ecadd1ecda5, "
          "extended bytes 0, records programmed 0",
          "configuration registers: 0x1A=0x0000 0x1C=0x0000 0x2C=0x0000 0x2E=0x0000 0x30=0x0000",
          "programmingError = \"3:2\""}) {
        EXPECT_NE(std::string::npos, m_Out.str().find(text)) << text << "\n" << m_Out.str();
    }

    // --clear removes every fault at once.
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "--clear"}));
    EXPECT_TRUE(StatusJson()["faults"].empty());
}

// Every file of the state directory with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& directory) {
    // Keys are paths relative to the directory with '/' separators. Directories map to an empty
    // string, so a directory made or removed also changes the map.
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory)) {
        std::string bytes;
        if (entry.is_regular_file()) {
            std::ifstream file(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        files[fs::relative(entry.path(), directory).generic_string()] = bytes;
    }
    return files;
}

// A status poll may land while a server starts on the same directory: it
// must not write the state the server is about to write (nor make, remove
// or rewrite anything else there).
TEST_F(CliTest, StatusWithoutAServerWritesNothing) {
    MakeState(R"({"channelDriver": {"installed": true}})");
    // The state as written by another hand: a rewrite would reformat it.
    std::string text;
    {
        // state.json is read back as MakeState wrote it.
        std::ifstream file(m_State / sim::STATE_FILE, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    nlohmann::json saved;
    std::string error;
    ASSERT_TRUE(sim::ParseJson(text, &saved, &error)) << error;
    // It is rewritten in compact form, so any rewrite by status in its own format would change the
    // bytes.
    std::ofstream(m_State / sim::STATE_FILE, std::ios::binary | std::ios::trunc) << saved.dump();
    // A region file, as a starting server leaves it, must also survive untouched.
    std::ofstream(m_State / "chif" / "channel-0-1.mem", std::ios::binary) << "a starting server's region";
    std::map<std::string, std::string> before = Snapshot(m_State);

    EXPECT_EQ(0, Run({"status", "--state", m_State.string()})) << m_Err.str();
    EXPECT_NE(std::string::npos, m_Out.str().find("not running")) << m_Out.str();
    EXPECT_TRUE(StatusJson()["channelDriver"]["installed"].get<bool>());
    // After status, every file and directory is byte for byte as before.
    EXPECT_EQ(before, Snapshot(m_State));

    // Only a profile, as a user writes one before the first serve.
    std::error_code ignored;
    // Second part: a directory that holds nothing but profile.json.
    fs::remove_all(m_State, ignored);
    fs::create_directories(m_State);
    std::ofstream(m_State / sim::PROFILE_FILE) << R"({"channelDriver": {"installed": true}})";
    before = Snapshot(m_State);
    nlohmann::json status = StatusJson();
    EXPECT_TRUE(status["channelDriver"]["installed"].get<bool>());
    EXPECT_EQ("2.10", status["managementProcessor"]["firmware"]);
    EXPECT_EQ(before, Snapshot(m_State)) << "no state.json, windows\\ or chif\\ appears";
}

TEST_F(CliTest, WithAServerTheRunningMachineIsAsked) {
    MakeState("{}");
    std::string error;
    // The existing state is opened with no profile, as a serving process would.
    std::unique_ptr<sim::CMachine> machine = sim::CMachine::Open(m_State.string(), nullptr, &error);
    ASSERT_TRUE(machine) << error;
    os::CLocalListener listener;
    ASSERT_TRUE(listener.Listen(sim::SocketPath(m_State.string())));
    bool stopped = false;
    // The stop handler shuts the listener down, so Accept returns false and the server thread
    // ends.
    machine->SetStopHandler([&] {
        stopped = true;
        listener.Shutdown();
    });
    std::thread server([&] {
        os::CLocalSocket client;
        while (listener.Accept(&client)) sim::ServeConnection(machine.get(), std::move(client));
    });

    // The fault reaches the running machine itself, not only the saved state.
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "receiveTimeout", "2"})) << m_Err.str();
    EXPECT_EQ(2u, machine->Faults().receiveTimeout);
    // "-2" is read as an option, so the command is a usage error.
    EXPECT_EQ(2, Run({"fault", "--state", m_State.string(), "receiveTimeout", "-2"}));
    nlohmann::json status = StatusJson();
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_EQ(2, status["faults"]["receiveTimeout"]);
    EXPECT_EQ(0, Run({"fault", "--state", m_State.string(), "--clear"}));
    // --clear resets the running machine's faults to zero.
    EXPECT_EQ(0u, machine->Faults().receiveTimeout);

    // stop reaches the handler, which ends the accept loop, so the join returns.
    EXPECT_EQ(0, Run({"stop", "--state", m_State.string()})) << m_Err.str();
    server.join();
    EXPECT_TRUE(stopped);
}

#ifdef KESTREL_SIM_PROGRAM
TEST_F(CliTest, TheProgramServesUntilAskedToStop) {
    fs::create_directories(m_State);
    std::string program = KESTREL_SIM_PROGRAM;
    std::string state = m_State.string();
    // The command line starts with the program name. Each byte of the path is widened as it
    // stands.
    std::wstring command = L"kestrel-sim serve --state " + std::wstring(state.begin(), state.end());
    std::wstring application(program.begin(), program.end());
    uint32_t exitCode = 0xFFFFFFFF;
    // The exit code stays 0xFFFFFFFF until RunProcess returns, which it does at the latest after
    // 60000 ms.
    std::thread serving([&] { exitCode = os::RunProcess(application.c_str(), command.c_str(), 60000); });

    // Until it listens; no sleeping, the deadline only guards a broken build.
    sim::CAdminClient probe;
    // The loop repeats until a connection succeeds or the 30-second deadline passes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!probe.Connect(m_State.string()) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    nlohmann::json status = StatusJson();
    EXPECT_TRUE(status["running"].get<bool>());

    EXPECT_EQ(0, Run({"stop", "--state", m_State.string()})) << m_Err.str();
    serving.join();
    EXPECT_EQ(0u, exitCode);
    // After stop the socket file is removed, while state.json and profile.json stay.
    EXPECT_FALSE(fs::exists(m_State / "kestrel-sim.sock"));
    EXPECT_TRUE(fs::exists(m_State / "state.json"));
    EXPECT_TRUE(fs::exists(m_State / "profile.json"));
}
#endif

}  // namespace

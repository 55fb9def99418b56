/*
 * Parses the kestrel-sim command line into Options and runs one command against a state directory.
 * status, fault and stop first try the running server through an admin client, sending an AdminOp
 * code and reading a wire reply. status and fault fall back to opening the directory's machine
 * directly when no server answers. serve opens the machine, listens on the directory's socket and
 * hands each connection to a thread of its own until a stop signal arrives.
 */
#include "sim/tool/cli.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <CLI/CLI.hpp>

#include "os/local_socket.h"
#include "os/process.h"
#include "os/simulator.h"
#include "os/stop_signal.h"
#include "sim/wire/admin_client.h"
#include "sim/wire/admin_wire.h"
#include "sim/tool/cli_i2c.h"
#include "sim/tool/cli_platform.h"
#include "sim/wire/connection.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/text_file.h"
#include "sim/windows/windows_services.h"

namespace sim {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The machine that connections still open at stop go on using.
CMachine* g_LingeringMachine = nullptr;

// EXIT_USAGE also covers a fault name or value that the server or the machine rejects, not only a
// malformed command line.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Printed to out on --help, and to err after usage errors.
const char USAGE[] =
    "Usage:\n"
    "  kestrel-sim serve  [--state DIR] [--profile FILE] [--real-drivers]\n"
    "  kestrel-sim status [--state DIR] [--json]\n"
    "  kestrel-sim fault  [--state DIR] NAME [VALUE]\n"
    "  kestrel-sim fault  [--state DIR] --clear\n"
    "  kestrel-sim stop   [--state DIR]\n"
    "  kestrel-sim dmi-dump [--state DIR] FILE\n"
    "  kestrel-sim --help\n"
    "\n"
    "The state directory defaults to $KESTREL_SIM. serve listens on DIR/kestrel-sim.sock\n"
    "(on Windows on the named pipe \\\\.\\pipe\\kestrel-sim, one server per machine)\n"
    "until SIGINT, SIGTERM (Ctrl-C) or \"kestrel-sim stop\". With --real-drivers the\n"
    "devices are reached through the system's own drivers, which decide whether a\n"
    "device exists: the channel driver counts as loaded, the system I/O device is\n"
    "always there, the health driver follows the profile, and the machine's service\n"
    "and plug-and-play models are not asked (the Windows test drivers forward to\n"
    "such a server). status and fault work on the running\n"
    "server, or on DIR/state.json when none runs. A fault without a value is switched on\n"
    "(true, or a count of 1); \"false\" or 0 switches it off. dmi-dump writes the profile's\n"
    "SMBIOS data for \"dmidecode --from-dump FILE\".\n";

// Filled by ParseOptions. SimMain allows each of json, clear and realDrivers with only one
// command, and positional holds the words after the command.
struct Options {
    std::string command;
    std::string state;
    std::string profile;
    bool json = false;
    bool clear = false;
    bool realDrivers = false;
    std::vector<std::string> positional;
};

// Options may come before, between or after the words (the command and its
// arguments); a later --state or --profile wins over an earlier one.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Parses the options in one pass; every word no option takes is left over for the command and
    // its arguments.
    CLI::App app("kestrel-sim");
    app.set_help_flag();  // SimMain answers --help, -h and help itself
    app.allow_extras();   // unknown options are told apart below, by name
    const auto last = CLI::MultiOptionPolicy::TakeLast;
    app.add_option("--state", options->state)->multi_option_policy(last);
    app.add_option("--profile", options->profile)->multi_option_policy(last);
    app.add_flag("--json", options->json)->multi_option_policy(last);
    app.add_flag("--clear", options->clear)->multi_option_policy(last);
    app.add_flag("--real-drivers", options->realDrivers)->multi_option_policy(last);
    try {
        // CLI11's vector overload takes its arguments in reverse order, popping them from the
        // back, so they are handed over reversed.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::ArgumentMismatch& mismatch) {
        // ArgumentMismatch covers an option left without its value. Only the text before the first
        // colon of CLI11's message is kept.
        std::string what = mismatch.what();
        *error = what.substr(0, what.find(':')) + " needs a value";
        return false;
    } catch (const CLI::ParseError& parseError) {
        *error = parseError.what();
        return false;
    }
    // The words are what no option took, kept as written: CLI11 would split a
    // word in brackets, such as a fault's JSON list, at its commas. Every word
    // that starts with '-' is an option, and the first unknown one is named.
    std::vector<std::string> words;
    std::vector<std::string> unknown;
    // A lone "-" counts as a word, not an option, because only entries longer than one character
    // that start with '-' are set aside.
    for (std::string& word : app.remaining()) {
        (word.size() > 1 && word[0] == '-' ? unknown : words).push_back(std::move(word));
    }
    // Walking args rather than unknown reports the first unknown option in the order the user
    // typed it.
    for (const std::string& arg : args) {
        if (std::find(unknown.begin(), unknown.end(), arg) != unknown.end()) {
            *error = "unknown option " + arg;
            return false;
        }
    }
    // With no words at all the command stays empty, and SimMain then answers with the usage text
    // alone.
    if (!words.empty()) {
        options->command = words[0];
        options->positional.assign(words.begin() + 1, words.end());
    }
    // A non-empty --state wins. The environment is read only when no option gave a directory, and
    // it may leave state empty.
    if (options->state.empty()) os::GetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, &options->state);
    return true;
}

// True when either the saved state file or the profile file exists. An error while checking counts
// as absent, so an unreachable directory reads as holding no state.
bool HasState(const std::string& directory) {
    std::error_code ignored;
    return fs::exists(fs::path(directory) / STATE_FILE, ignored) ||
           fs::exists(fs::path(directory) / PROFILE_FILE, ignored);
}

// Strings print without JSON quotes; every other value goes through DumpJson with an indent of -1.
std::string Text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return DumpJson(value, -1);
}

// Only a boolean true gives "yes". false, null or a number such as 1 all give "no".
std::string YesNo(const json& value) { return value.is_boolean() && value.get<bool>() ? "yes" : "no"; }

// Renders the status JSON, from the server or from saved state, as the text report; running only
// chooses the wording of the Server line. Present devices are listed first, and removed ones
// follow in a second pass over the same list, so removals gather at the end. The I2C, platform and
// Windows service sections go to their own printers, the last only when the status has
// windowsServices.
void PrintStatus(const json& status, bool running, std::ostream& out) {
    const json& processor = status["managementProcessor"];
    const json& driver = status["channelDriver"];
    const json& windows = status["windows"];
    out << "State directory: " << Text(status["stateDirectory"]) << "\n";
    out << "Server: " << (running ? "running" : "not running (saved state)");
    if (YesNo(status["realDrivers"]) == "yes") out << ", devices behind the system's own drivers";
    out << "\n";
    out << "Management processor: type " << Text(processor["type"]) << ", generation " << Text(processor["generation"])
        << ", firmware " << Text(processor["firmware"]) << " (" << Text(processor["firmwareDate"]) << ")\n";
    out << "  power controller access: " << (YesNo(processor["halted"]) == "yes" ? "halted" : "running") << ", halts "
        << Text(processor["haltCount"]) << ", resumes " << Text(processor["resumeCount"]) << ", requests "
        << Text(processor["requests"]) << "\n";
    out << "Channel driver: generation " << Text(driver["generation"]) << ", installed " << YesNo(driver["installed"])
        << ", loaded " << YesNo(driver["loaded"]);
    // Service and INF are printed only when their text is non-empty.
    if (!Text(driver["service"]).empty()) out << ", service " << Text(driver["service"]);
    if (!Text(driver["inf"]).empty()) out << ", INF " << Text(driver["inf"]);
    out << ", version " << Text(driver["version"]) << ", channels open " << Text(driver["channelsOpen"]) << "\n";
    out << "Windows: " << Text(windows["major"]) << "." << Text(windows["minor"]) << "." << Text(windows["build"])
        << "\n";
    out << "Present devices:\n";
    for (const json& device : status["devices"]) {
        if (!device["present"].get<bool>()) continue;
        out << "  " << Text(device["instanceId"]);
        if (device["managementProcessor"].get<bool>()) out << "  [management processor]";
        if (!Text(device["service"]).empty()) out << "  service " << Text(device["service"]);
        if (!Text(device["infPath"]).empty()) out << "  InfPath " << Text(device["infPath"]);
        out << "\n";
    }
    for (const json& device : status["devices"]) {
        if (!device["present"].get<bool>()) out << "  (removed) " << Text(device["instanceId"]) << "\n";
    }
    out << "Services:" << (status["services"].empty() ? " none" : "") << "\n";
    for (const json& service : status["services"]) {
        out << "  " << Text(service["name"]) << "  " << Text(service["state"])
            << (service["markedForDelete"].get<bool>() ? "  (marked for deletion)" : "");
        // value() with a default lets a service without imagePath print no image part instead of
        // failing the lookup.
        if (!Text(service.value("imagePath", json(""))).empty()) out << "  image " << Text(service["imagePath"]);
        out << "\n";
    }
    PrintI2cStatus(status, out);
    PrintPlatformStatus(status, out);
    if (status.contains("windowsServices")) PrintWindowsStatus(status["windowsServices"], out);
    const json& faults = status["faults"];
    out << "Faults:" << (faults.empty() ? " none" : "") << "\n";
    // Faults print in the object's key order, each value through DumpJson rather than Text.
    for (auto fault = faults.begin(); fault != faults.end(); ++fault) {
        out << "  " << fault.key() << " = " << DumpJson(fault.value(), -1) << "\n";
    }
}

// The status of the running server; false when none answers.
bool OnlineStatus(const std::string& directory, json* status) {
    CAdminClient client;
    if (!client.Connect(directory)) return false;
    os::simwire::CWireWriter request;
    request.U16(static_cast<uint16_t>(AdminOp::Status));
    std::vector<uint8_t> reply;
    if (!client.Transact(request, &reply)) return false;
    os::simwire::CWireReader reader(reply);
    std::string text = reader.Text();
    std::string error;
    // The reply must be exactly one text that parses as JSON. A short reply, trailing bytes or bad
    // JSON all count as no server, so Status then reads the saved state.
    return reader.Ok() && reader.AtEnd() && ParseJson(text, status, &error);
}

// The machine of a state directory that no server is serving; null, with the
// reason on err, when there is none.
// toRead: the machine is only looked at, and the directory is left as it is.
std::unique_ptr<CMachine> OpenOffline(const Options& options, bool toRead, std::ostream& err) {
    // Checked first so that an empty or wrong directory gets a clear message instead of whatever
    // opening the machine reports.
    if (!HasState(options.state)) {
        err << "kestrel-sim: no server runs and " << options.state << " holds no state\n";
        return nullptr;
    }
    std::string error;
    // OpenToRead leaves the directory as it is. Open is passed no profile here, unlike serve,
    // which may pass the --profile file.
    std::unique_ptr<CMachine> machine =
        toRead ? CMachine::OpenToRead(options.state, &error) : CMachine::Open(options.state, nullptr, &error);
    if (!machine) err << "kestrel-sim: " << error << "\n";
    return machine;
}

// Asks the running server first and reads the saved state only when none answers. With --json the
// status is printed as JSON; otherwise it is printed as the text report.
int Status(const Options& options, std::ostream& out, std::ostream& err) {
    json status;
    bool running = OnlineStatus(options.state, &status);
    if (!running) {
        // Only read: a server may be starting on the directory this moment.
        std::unique_ptr<CMachine> machine = OpenOffline(options, /*toRead=*/true, err);
        if (!machine) return EXIT_FAILED;
        status = machine->Status();
    }
    if (options.json) {
        // Added only to the JSON output; the text report gets running through PrintStatus's
        // argument instead.
        status["running"] = running;
        out << DumpJson(status) << "\n";
    } else {
        PrintStatus(status, running, out);
    }
    return EXIT_OK;
}

// Sets or clears faults. This happens on the running server when one accepts a connection;
// otherwise it happens in the saved state, which is then written back.
int Fault(const Options& options, std::ostream& out, std::ostream& err) {
    // --clear takes no words; otherwise one or two are needed, the name and an optional value. For
    // example "fault X" runs with value "true", "fault X 3" with "3", and "fault X 3 4" is
    // refused.
    if (options.clear ? !options.positional.empty() : (options.positional.empty() || options.positional.size() > 2)) {
        err << USAGE;
        return EXIT_USAGE;
    }
    std::string name = options.clear ? std::string() : options.positional[0];
    std::string valueText = options.clear || options.positional.size() < 2 ? "true" : options.positional[1];

    CAdminClient client;
    if (client.Connect(options.state)) {
        os::simwire::CWireWriter request;
        // SetFault carries the name and the value text unparsed, leaving the server to read the
        // value; ClearFaults carries nothing after the op code.
        request.U16(static_cast<uint16_t>(options.clear ? AdminOp::ClearFaults : AdminOp::SetFault));
        if (!options.clear) {
            request.Text(name);
            request.Text(valueText);
        }
        std::vector<uint8_t> reply;
        if (!client.Transact(request, &reply)) {
            err << "kestrel-sim: the server went away\n";
            return EXIT_FAILED;
        }
        os::simwire::CWireReader reader(reply);
        uint32_t error = reader.U32();
        // Only a SetFault reply carries a message after the error code; a ClearFaults reply is
        // read as the code alone.
        std::string message = options.clear ? std::string() : reader.Text();
        if (!reader.Ok()) {
            err << "kestrel-sim: garbled answer\n";
            return EXIT_FAILED;
        }
        if (error != 0) {
            err << "kestrel-sim: " << message << "\n";
            // A refused fault is reported as bad usage (2), not as a failure (1).
            return EXIT_USAGE;
        }
        return EXIT_OK;
    }

    // Reached only when no server accepted the connection. The directory is opened for writing
    // because the change is saved below.
    std::unique_ptr<CMachine> machine = OpenOffline(options, /*toRead=*/false, err);
    if (!machine) return EXIT_FAILED;
    std::string error;
    if (options.clear) {
        machine->ClearFaults();
    } else {
        json value;
        std::string ignored;
        // Text that is not JSON is kept as a string: "3" becomes the number 3 and "[1,2]" a list,
        // while "abc" becomes the string "abc".
        if (!ParseJson(valueText, &value, &ignored)) value = valueText;
        if (!machine->SetFault(name, value, &error)) {
            err << "kestrel-sim: " << error << "\n";
            return EXIT_USAGE;
        }
    }
    // The change reaches the state directory only through Save; a failed save is a failure (1),
    // not a usage error.
    if (!machine->Save(&error)) {
        err << "kestrel-sim: " << error << "\n";
        return EXIT_FAILED;
    }
    (void)out;
    return EXIT_OK;
}

// Only asks a running server to stop. With none running there is nothing to stop, and that is
// reported as a failure.
int Stop(const Options& options, std::ostream& err) {
    CAdminClient client;
    if (!client.Connect(options.state)) {
        err << "kestrel-sim: no server runs on " << options.state << "\n";
        return EXIT_FAILED;
    }
    os::simwire::CWireWriter request;
    request.U16(static_cast<uint16_t>(AdminOp::Stop));
    std::vector<uint8_t> reply;
    if (!client.Transact(request, &reply)) {
        err << "kestrel-sim: the server went away\n";
        return EXIT_FAILED;
    }
    os::simwire::CWireReader answer(reply);
    // Success needs a well-formed reply whose leading code is zero; anything else is reported as a
    // refusal.
    if (answer.U32() != 0 || !answer.Ok()) {
        err << "kestrel-sim: the server refused to stop\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

// Runs the server in the foreground. It opens the machine, listens on the state directory's socket
// and serves each client on its own thread. It returns once a stop signal arrives, either from the
// terminal or through the machine's stop handler.
int Serve(const Options& options, std::ostream& out, std::ostream& err) {
    if (!options.positional.empty()) {
        err << USAGE;
        return EXIT_USAGE;
    }
    // Opening the machine writes the state directory: not while another
    // server works on it.
    CAdminClient probe;
    if (probe.Connect(options.state)) {
        err << "kestrel-sim: a server already runs on " << SocketPath(options.state) << "\n";
        return EXIT_FAILED;
    }
    json profile;
    // The profile file is read and parsed only when --profile is given; otherwise Open gets a null
    // profile.
    if (!options.profile.empty()) {
        std::string text, error;
        // A missing file and bad JSON end in the same message, and the parse error's text is
        // dropped.
        if (!ReadTextFile(options.profile, &text) || !ParseJson(text, &profile, &error)) {
            err << "kestrel-sim: cannot read the profile " << options.profile << "\n";
            return EXIT_FAILED;
        }
    }
    std::string error;
    std::unique_ptr<CMachine> machine =
        CMachine::Open(options.state, options.profile.empty() ? nullptr : &profile, &error);
    if (!machine) {
        err << "kestrel-sim: " << error << "\n";
        return EXIT_FAILED;
    }
    if (options.realDrivers) machine->UseRealDrivers();
    // Before any thread starts, so that only the wait below sees the signals.
    if (!os::BlockStopSignals()) {
        err << "kestrel-sim: cannot take over the stop signals\n";
        return EXIT_FAILED;
    }
    // The socket path is built from the machine's own StateDirectory, the same text the serving
    // line below prints.
    std::string socketPath = SocketPath(machine->StateDirectory());
    os::CLocalListener listener;
    if (!listener.Listen(socketPath)) {
        err << "kestrel-sim: cannot listen on " << socketPath << " (does another server run there?)\n";
        return EXIT_FAILED;
    }
    // An admin Stop request thus raises the same signal that WaitForStopSignal waits for, so both
    // kinds of stop end the wait below the same way.
    machine->SetStopHandler(os::RaiseStopSignal);

    // Counts connections whose threads have not finished; after stop it decides whether the
    // machine must outlive Serve.
    std::atomic<int> live{0};
    CMachine* shared = machine.get();
    // The acceptor and the connection threads share the machine by raw pointer, while ownership
    // stays with machine in this function.
    std::thread acceptor([&listener, &live, shared] {
        os::CLocalSocket client;
        // Shutdown below makes this loop end, so the join after it can return.
        while (listener.Accept(&client)) {
            // Counted before the thread starts, so no connection goes uncounted when the check
            // after stop runs.
            ++live;
            try {
                std::thread(
                    [shared, &live](os::CLocalSocket socket) {
                        try {
                            ServeConnection(shared, std::move(socket));
                        } catch (...) {
                            // Out of memory: this connection is over.
                        }
                        // Reached whether ServeConnection returns or throws.
                        --live;
                    },
                    std::move(client))
                    .detach();
            } catch (...) {
                // No thread for this client: it sees its connection close.
                --live;
                client.Close();
            }
        }
    });
    // endl flushes, so the line appears at once even when out is a pipe or a file.
    out << "kestrel-sim: serving " << machine->StateDirectory() << " on " << socketPath << std::endl;

    // The listener is shut down and the acceptor joined before the machine is stopped, so no new
    // connection starts on a stopping machine.
    os::WaitForStopSignal();
    listener.Shutdown();
    acceptor.join();
    machine->Stop();
    out << "kestrel-sim: stopped" << std::endl;
    // A connection still open waits in its read; the machine stays for it
    // until the process ends, held where a leak checker sees it still used.
    if (live.load() != 0) g_LingeringMachine = machine.release();
    return EXIT_OK;
}

}  // namespace

// Help is answered before any parsing, so "serve --help" prints the usage even among otherwise bad
// arguments. "help" counts only as the first word, while --help and -h count anywhere.
int SimMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if ((!args.empty() && args[0] == "help") || std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end()) {
        out << USAGE;
        return EXIT_OK;
    }
    Options options;
    std::string error;
    if (!ParseOptions(args, &options, &error)) {
        err << "kestrel-sim: " << error << "\n" << USAGE;
        return EXIT_USAGE;
    }
    bool known = options.command == "serve" || options.command == "status" || options.command == "fault" ||
                 options.command == "stop" || options.command == "dmi-dump";
    if (!known) {
        // With no command at all only the usage text is printed, without an error line.
        err << (options.command.empty() ? std::string() : "kestrel-sim: unknown command " + options.command + "\n")
            << USAGE;
        return EXIT_USAGE;
    }
    // Checked after the command, so a mistyped command is reported before a missing directory.
    if (options.state.empty()) {
        err << "kestrel-sim: no state directory: give --state DIR or set " << os::SIMULATOR_ENVIRONMENT << "\n";
        return EXIT_USAGE;
    }
    // Each option belongs to one command: --json to status, --clear to fault, and --profile and
    // --real-drivers to serve. status and stop also take no words, while fault and serve check
    // their own words.
    if ((options.json && options.command != "status") || (options.clear && options.command != "fault") ||
        ((!options.profile.empty() || options.realDrivers) && options.command != "serve") ||
        ((options.command == "status" || options.command == "stop") && !options.positional.empty())) {
        err << USAGE;
        return EXIT_USAGE;
    }
    if (options.command == "serve") return Serve(options, out, err);
    if (options.command == "status") return Status(options, out, err);
    if (options.command == "fault") return Fault(options, out, err);
    // dmi-dump needs exactly one word, the output file. It reads the profile straight from the
    // directory whether or not a server runs.
    if (options.command == "dmi-dump") {
        if (options.positional.size() != 1) {
            err << USAGE;
            return EXIT_USAGE;
        }
        return WriteDmiDump(options.state, options.positional[0], err);
    }
    // Every other known command has returned above, so only stop reaches this line.
    return Stop(options, err);
}

}  // namespace sim

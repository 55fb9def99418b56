/*
 * Turns kestrel-host's arguments into a HostOptions and prints its help. ParseHostOptions walks
 * argv once. Options may come anywhere, and the first other word is the command. A later word is
 * accepted only as the report file of a discovery command. Checks that need the whole line run
 * after the loop.
 */
#include "host/host_options.h"

#include <cstring>

namespace {

// Matches exactly "/d", "-d", "/D" or "-D" and nothing longer, so "-dx" is not the switch.
bool IsSwitch(const char* arg) {
    return (arg[0] == '/' || arg[0] == '-') && (arg[1] == 'd' || arg[1] == 'D') && arg[2] == '\0';
}

// Only the two discovery forms take a FILE argument after the command.
bool TakesReportFile(HostCommand command) {
    return command == HostCommand::Discover || command == HostCommand::DiscoverSwitch;
}

}  // namespace

bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
    bool haveCommand = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Help and version end the parse at once, wherever they stand. Later arguments, even
        // invalid ones, are then never looked at.
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            options->command = HostCommand::Help;
            return true;
        }
        if (std::strcmp(arg, "--version") == 0) {
            options->command = HostCommand::Version;
            return true;
        }
        if (std::strcmp(arg, "--json") == 0) {
            options->json = true;
        } else if (std::strcmp(arg, "--log") == 0 || std::strncmp(arg, "--log=", 6) == 0) {
            // For "--log", arg[5] is the terminator, so the value is the next argument, and that
            // argument is consumed. For "--log=x.log" the value starts after the '='. Both
            // "--log=" and a trailing "--log" with nothing after it are refused.
            const char* value = arg[5] == '=' ? arg + 6 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr || *value == '\0') {
                *error = "--log needs a file name";
                return false;
            }
            options->hasLogFile = true;
            options->logFile = value;
        } else if (!haveCommand) {
            haveCommand = true;
            if (std::strcmp(arg, "info") == 0) {
                options->command = HostCommand::Info;
            } else if (std::strcmp(arg, "install") == 0) {
                options->command = HostCommand::Install;
            } else if (std::strcmp(arg, "discover") == 0) {
                options->command = HostCommand::Discover;
            } else if (std::strcmp(arg, "steps") == 0) {
                options->command = HostCommand::Steps;
            } else if (IsSwitch(arg)) {
                options->command = HostCommand::DiscoverSwitch;
            } else {
                *error = std::string("unknown command '") + arg + "'";
                return false;
            }
        } else if (TakesReportFile(options->command) && !options->hasReportFile && !IsSwitch(arg) &&
                   (arg[0] != '-' || arg[1] == '\0')) {
            options->hasReportFile = true;
            options->reportFile = arg;
        } else {
            *error = std::string("unexpected argument '") + arg + "'";
            return false;
        }
    }
    if (!haveCommand) {
        *error = "no command given";
        return false;
    }
    // This check runs after the loop because "--json" may come before or after the command word.
    if (options->json && options->command != HostCommand::Info && options->command != HostCommand::Install) {
        *error = "--json belongs to the info and install commands";
        return false;
    }
    return true;
}

void PrintUsage(FILE* stream) {
    // KESTREL_PLUGIN_FILE is joined into the text by string-literal concatenation, so it must
    // expand to a narrow string literal.
    std::fputs(
        "Usage: kestrel-host [--log FILE] COMMAND\n"
        "\n"
        "Drives the firmware-update plug-in " KESTREL_PLUGIN_FILE
        " that lies beside this\n"
        "program; the plug-in reads its package (vq*.xml, firmware.ini, the image) from\n"
        "this program's directory.\n"
        "\n"
        "Commands:\n"
        "  info [--json]      show the interface version, every property and the install\n"
        "                     state with its message (--json: one JSON object)\n"
        "  install [--json]   install the package; the plug-in's messages are shown as\n"
        "                     they come; exit code 0 only when the firmware was updated.\n"
        "                     Meanwhile the plug-in's debug log shows the progress:\n"
        "                     the step, \"record n of N\" while flashing, and the time\n"
        "                     since the start (m:ss). On a terminal one line is redrawn\n"
        "                     in place; otherwise a line is printed at every step and\n"
        "                     at every tenth of the records, such as\n"
        "                       \"  flashing record 14 of 140 (0:09)\"\n"
        "                     --json: when the install ends, one JSON object on stdout\n"
        "                     with the state before and after (read by a fresh load of\n"
        "                     the plug-in), the result, the message, the time taken and\n"
        "                     the last step reached; everything else goes to stderr\n"
        "  discover [FILE]    write the discovery report to FILE (default\n"
        "                     VQ099999_disc.xml in the current directory) and show its\n"
        "                     full path\n"
        "  /d [FILE], -d [FILE]\n"
        "                     the same, in the form a deployment tool passes it\n"
        "  steps              the update's steps as the plug-in's debug log tells\n"
        "                     them, one JSON array in the order they run: each\n"
        "                     step's name (as install --json reports it), the line\n"
        "                     it logs as it begins, the line it logs when it fails\n"
        "                     and the message the user then sees (null where none);\n"
        "                     the plug-in is not loaded\n"
        "\n"
        "The plug-in takes the discovery switch from this process's own command line\n"
        "(\" /d \" or \" -d \", any case, followed by the report file), not from the\n"
        "host. 'discover' therefore runs kestrel-host again as 'kestrel-host /d FILE'\n"
        "and passes on its exit code. For the same reason info and install refuse a\n"
        "command line that holds the switch anywhere, since the plug-in would run\n"
        "discovery instead.\n"
        "\n"
        "Options:\n"
        "  --log FILE         write the plug-in's debug log to FILE (sets ZVFLASHLOG).\n"
        "                     Without it the log goes to the file ZVFLASHLOG names or,\n"
        "                     when unset, to \\MRXSYSTEM\\log\\flash.debug.log on the\n"
        "                     system drive (/MRXSYSTEM/log/flash.debug.log on Linux)\n"
        "  -h, --help         show this help\n"
        "  --version          show the host's version\n"
        "\n"
        "Exit codes: 0 success, 1 the operation failed, 2 usage error, 3 the plug-in is\n"
        "missing, cannot be loaded or lacks an export.\n",
        stream);
}

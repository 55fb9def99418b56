// kestrel-host's command line.
#pragma once

#include <cstdio>
#include <string>

enum class HostCommand {
    Help,
    Version,
    Info,
    Install,
    Discover,        // "discover [FILE]": runs the host again with the switch
    DiscoverSwitch,  // "/d [FILE]" or "-d [FILE]": the switch is on this command line
    Steps,           // the update's steps as the plug-in logs them
};

struct HostOptions {
    HostCommand command = HostCommand::Help;
    bool json = false;
    bool hasLogFile = false;
    std::string logFile;
    bool hasReportFile = false;
    std::string reportFile;
};

// False with a message for the user when the arguments make no command.
bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);

void PrintUsage(FILE* stream);

// kestrel-host: the deployment host. It lives in the package directory and
// drives the plug-in beside it through its three exports.
#include <clocale>
#include <cstdio>
#include <exception>

#include "component/host_abi.h"
#include "host/commands.h"
#include "host/exit_codes.h"
#include "host/host_options.h"
#include "os/process.h"

namespace {

int Run(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!ParseHostOptions(argc, argv, &options, &error)) {
        PrintError(error);
        std::fputs("Try 'kestrel-host --help'.\n", stderr);
        return EXIT_USAGE;
    }
    // The plug-in picks its log file when it loads.
    if (options.hasLogFile && !os::SetEnvironmentVariable("ZVFLASHLOG", options.logFile.c_str())) {
        PrintError("cannot set ZVFLASHLOG");
        return EXIT_FAILED;
    }
    switch (options.command) {
        case HostCommand::Help:
            PrintUsage(stdout);
            return EXIT_OK;
        case HostCommand::Version:
            std::printf("kestrel-host %s (host interface %u, plug-in %s)\n", KESTREL_VERSION,
                        static_cast<unsigned>(MRX_INTERFACE_VERSION), KESTREL_PLUGIN_FILE);
            return EXIT_OK;
        case HostCommand::Info:
            return RunInfo(options);
        case HostCommand::Install:
            return RunInstall(options);
        case HostCommand::Discover:
            return RunDiscover(options);
        case HostCommand::DiscoverSwitch:
            return RunDiscoverSwitch(options);
        case HostCommand::Steps:
            return RunSteps();
    }
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // The standard library may throw (std::bad_alloc, a JSON type error);
    // nothing may leave main but an exit code.
    try {
        return Run(argc, argv);
    } catch (const std::exception& exception) {
        PrintError(std::string("internal error: ") + exception.what());
    } catch (...) {
        PrintError("internal error");
    }
    return EXIT_FAILED;
}

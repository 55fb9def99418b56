// kestrel-host's commands; each returns the process's exit code.
#pragma once

#include <string>

#include "host/host_options.h"

int RunInfo(const HostOptions& options);
int RunInstall(const HostOptions& options);
int RunDiscover(const HostOptions& options);
int RunDiscoverSwitch(const HostOptions& options);
int RunSteps();

class CHostPlugin;

// Shared by the commands: each prints its own error to stderr.
bool LoadPluginBesideHost(CHostPlugin* plugin);
// The first export call, which initialises the plug-in.
bool InitialisePlugin(CHostPlugin* plugin);
// Why the command must not run when the process's command line carries the
// discovery switch (the plug-in would run discovery instead), else "".
std::string GetDiscoverySwitchComplaint(const char* command);
// False, after saying why, when there is such a complaint.
bool CheckNoDiscoverySwitch(const char* command);
void PrintError(const std::string& text);

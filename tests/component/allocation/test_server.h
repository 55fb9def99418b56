// The server that the plug-in's code meets in the allocation failure test:
// a healthy machine with a Beryl power controller at bus 3, address 0x30,
// the channel driver installed and the management processor answering. A
// fresh one for every run, so each run finds the controller as the first
// did. Its own allocations are not the plug-in's: they never count.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

class CTestServer {
public:
    virtual ~CTestServer() = default;
    // Called before each export call of a session, in the middle of the
    // walk: allocates nothing.
    virtual void BeforeExport() {}
    // Whether the management processor's access to the controller is still
    // halted: at the end of a session it must have been given back.
    virtual bool ControllerAccessHalted() = 0;
};

// Null with *error when the server cannot be made. scratch is a directory
// of the test's own for whatever the server keeps.
std::unique_ptr<CTestServer> StartTestServer(const std::filesystem::path& scratch, std::string* error);

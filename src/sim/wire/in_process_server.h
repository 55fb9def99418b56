// The simulated server inside a test process. It makes the machine on a
// state directory, serves one end of a socket pair on a thread of its own and
// hands the other end to the port (os::UseSimulatorConnection), so devices,
// events, plug-and-play and services of this process reach it. The machine
// stays open to the test for set-up and assertions. The destructor gives the
// port back to the environment and stops the thread.
//
//   sim::CInProcessServer server(R"({"channelDriver": {"installed": true}})");
//   ASSERT_TRUE(server.IsRunning()) << server.Error();
//   ... code under test ...
//   EXPECT_EQ(1u, server.Machine().Processor().haltCount);
//
// One at a time per process: the port has one connection.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace sim {

class CInProcessServer {
public:
    // The profile as JSON text: "{}" is the defaults; empty text takes the
    // state directory's profile.json (the defaults when there is none), as a
    // restarted server does. Without a state directory a fresh one is made
    // under the system's temporary directory and removed again by the
    // destructor; a given one (a native path) is kept, so a second server can
    // take up the state the first one left.
    explicit CInProcessServer(const std::string& profileJson = std::string(),
                              const std::string& stateDirectory = std::string());
    explicit CInProcessServer(const char* profileJson, const std::string& stateDirectory = std::string())
        : CInProcessServer(std::string(profileJson == nullptr ? "" : profileJson), stateDirectory) {}
    // The profile as a JSON object.
    explicit CInProcessServer(const nlohmann::json& profile, const std::string& stateDirectory = std::string());
    ~CInProcessServer();
    CInProcessServer(const CInProcessServer&) = delete;
    CInProcessServer& operator=(const CInProcessServer&) = delete;

    // False when the profile or the state directory was refused (Error()
    // says why); the port is left alone then.
    bool IsRunning() const { return m_pMachine != nullptr && m_Thread.joinable(); }
    const std::string& Error() const { return m_Error; }

    CMachine& Machine() { return *m_pMachine; }
    // Native path of the state directory, and the machine's Windows directory
    // in the Windows form the product uses.
    const std::string& StateDirectory() const { return m_StateDirectory; }
    std::wstring WindowsDirectory() const;

    // Ends the port's connection (the server closes its handles, as when a
    // process ends) and hands the port a new one.
    bool Reconnect();

private:
    void Start(const nlohmann::json* profile, const std::string& stateDirectory);
    bool Connect();
    void Disconnect();

    std::string m_StateDirectory;
    bool m_OwnsDirectory = false;
    std::string m_Error;
    std::unique_ptr<CMachine> m_pMachine;
    std::thread m_Thread;
};

}  // namespace sim

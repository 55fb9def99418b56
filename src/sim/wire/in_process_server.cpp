/*
 * Runs the simulated machine inside the test process. Start picks or makes the state directory and
 * opens the machine. Connect pairs two sockets, serves one end on a thread through ServeConnection
 * and gives the other end to the port. Disconnect swaps the port's connection for an empty one, so
 * the thread sees its client go and can be joined. Reconnect is Disconnect then Connect on the
 * same machine, and the destructor disconnects before releasing the machine, because the serving
 * thread holds a raw pointer to it.
 */
#include "sim/wire/in_process_server.h"

#include <filesystem>
#include <random>

#include "os/local_socket.h"
#include "os/simulator.h"
#include "sim/wire/connection.h"
#include "sim/config/json_values.h"

namespace sim {

namespace fs = std::filesystem;

CInProcessServer::CInProcessServer(const std::string& profileJson, const std::string& stateDirectory) {
    nlohmann::json profile = nlohmann::json::object();
    if (!profileJson.empty() && !ParseJson(profileJson, &profile, &m_Error)) {
        m_Error = "profile: " + m_Error;
        return;
    }
    // Empty text passes no profile, so the machine takes the state directory's own.
    Start(profileJson.empty() ? nullptr : &profile, stateDirectory);
}

CInProcessServer::CInProcessServer(const nlohmann::json& profile, const std::string& stateDirectory) {
    Start(&profile, stateDirectory);
}

CInProcessServer::~CInProcessServer() {
    Disconnect();
    m_pMachine.reset();
    if (m_OwnsDirectory) {
        std::error_code ignored;
        fs::remove_all(m_StateDirectory, ignored);
    }
}

void CInProcessServer::Start(const nlohmann::json* profile, const std::string& stateDirectory) {
    std::error_code failure;
    if (stateDirectory.empty()) {
        std::random_device random;
        // The name joins two random_device draws after a fixed prefix. Failing to find the
        // temporary directory, or create_directories returning false, refuses the start, and that
        // includes a scratch directory that already exists.
        fs::path scratch =
            fs::temp_directory_path(failure) / ("kestrel-sim-" + std::to_string(random()) + std::to_string(random()));
        if (failure || !fs::create_directories(scratch, failure)) {
            m_Error = "cannot make a scratch state directory";
            return;
        }
        m_StateDirectory = scratch.string();
        m_OwnsDirectory = true;
    } else {
        m_StateDirectory = fs::absolute(stateDirectory, failure).lexically_normal().string();
        // A trailing slash is stripped but a lone "/" is kept, so "/tmp/state/" becomes
        // "/tmp/state".
        if (m_StateDirectory.size() > 1 && m_StateDirectory.back() == '/') m_StateDirectory.pop_back();
    }
    m_pMachine = CMachine::Open(m_StateDirectory, profile, &m_Error);
    if (!m_pMachine) return;
    if (!Connect()) m_Error = "cannot make a socket pair";
}

bool CInProcessServer::Connect() {
    os::CLocalSocket serverEnd;
    os::CLocalSocket clientEnd;
    if (!os::CreateSocketPair(&serverEnd, &clientEnd)) return false;
    CMachine* machine = m_pMachine.get();
    m_Thread = std::thread([machine](os::CLocalSocket socket) { ServeConnection(machine, std::move(socket)); },
                           std::move(serverEnd));
    os::UseSimulatorConnection(std::move(clientEnd), m_StateDirectory);
    return true;
}

void CInProcessServer::Disconnect() {
    if (!m_Thread.joinable()) return;
    // The port closes its end, so the serving thread sees the client go.
    os::UseSimulatorConnection(os::CLocalSocket(), std::string());
    m_Thread.join();
}

bool CInProcessServer::Reconnect() {
    if (!m_pMachine) return false;
    Disconnect();
    return Connect();
}

std::wstring CInProcessServer::WindowsDirectory() const {
    std::string path = m_StateDirectory + "/windows";
    std::wstring windows(path.begin(), path.end());
    for (wchar_t& c : windows) {
        if (c == L'/') c = L'\\';
    }
    // The port's drive for the Linux file system.
    return L"C:" + windows;
}

}  // namespace sim

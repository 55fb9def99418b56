// The simulated machine behind the port, in this process: it serves its end
// of a socket pair on a thread whose allocations do not count.
#include <thread>

#include <nlohmann/json.hpp>

#include "counting_new.h"
#include "os/local_socket.h"
#include "os/simulator.h"
#include "sim/wire/connection.h"
#include "sim/machine.h"
#include "test_server.h"

namespace {

class CSimServer : public CTestServer {
public:
    // The order matters here. The serving thread holds a raw pointer to the machine, so it is
    // joined before m_pMachine is reset. The state directory goes last, and its errors land in a
    // discarded code instead of an exception.
    ~CSimServer() override {
        if (m_Thread.joinable()) {
            // The port closes its end; the serving thread sees the client go.
            os::UseSimulatorConnection(os::CLocalSocket(), std::string());
            m_Thread.join();
        }
        m_pMachine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_State, ignored);
    }

    // Builds a fresh machine under scratch, then hands one socket end to a serving thread and the
    // other to the port. It returns false with error filled when the machine cannot open or no
    // pair can be made.
    bool Start(const std::filesystem::path& scratch, std::string* error) {
        const nlohmann::json profile = {
            {"channelDriver", {{"installed", true}}},
            {"i2c",
             {{{"bus", 3}, {"address", 0x30}, {"model", "powerController"}, {"family", "beryl"}, {"version", "1.6"}}}}};
        m_State = scratch / "state";
        // Clears whatever an earlier run left at the same path before the machine opens it.
        std::filesystem::remove_all(m_State);
        m_pMachine = sim::CMachine::Open(m_State.string(), &profile, error);
        if (!m_pMachine) return false;
        m_pMachine->SaveOnlyWhenAsked();
        os::CLocalSocket serverEnd;
        os::CLocalSocket clientEnd;
        if (!os::CreateSocketPair(&serverEnd, &clientEnd)) {
            *error = "cannot make a socket pair";
            return false;
        }
        // The thread gets a plain pointer and never owns the machine; the destructor keeps the
        // machine alive until the thread has been joined.
        sim::CMachine* machine = m_pMachine.get();
        m_Thread = std::thread(
            [machine](os::CLocalSocket socket) {
                allocation::CUncounted uncounted;
                sim::ServeConnection(machine, std::move(socket));
            },
            std::move(serverEnd));
        // The state path goes along with the client end; the destructor undoes both by passing an
        // empty socket and an empty path.
        os::UseSimulatorConnection(std::move(clientEnd), m_State.string());
        return true;
    }

    bool ControllerAccessHalted() override { return m_pMachine->Processor().halted; }

private:
    std::filesystem::path m_State;
    std::unique_ptr<sim::CMachine> m_pMachine;
    std::thread m_Thread;
};

}  // namespace

// On a failed Start this returns null with error set, and the half-built server is destroyed,
// which also removes its state directory.
std::unique_ptr<CTestServer> StartTestServer(const std::filesystem::path& scratch, std::string* error) {
    std::unique_ptr<CSimServer> server(new CSimServer);
    if (!server->Start(scratch, error)) return nullptr;
    return server;
}

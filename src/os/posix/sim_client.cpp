#include "os/posix/sim_client.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "os/no_destructor.h"
#include "os/process.h"
#include "os/simulator.h"

namespace os {
namespace posix {
namespace {

class CSimConnection {
public:
    SimResult Transact(const simwire::CWireWriter& request, uint64_t connection,
                       const std::function<bool(simwire::CWireReader&)>& parse, uint64_t* used) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (connection != 0 && connection != m_Current) return SimResult::StaleHandle;
        if (!m_Socket.IsOpen() && !ConnectLocked()) return SimResult::NoServer;
        if (used != nullptr) *used = m_Current;

        const std::vector<uint8_t>& body = request.Data();
        std::vector<uint8_t> frame;
        frame.reserve(4 + body.size());
        uint32_t size = static_cast<uint32_t>(body.size());
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
        frame.insert(frame.end(), body.begin(), body.end());
        if (!m_Socket.SendAll(frame.data(), frame.size())) return DropLocked();

        uint8_t header[4];
        if (!m_Socket.ReceiveAll(header, sizeof header)) return DropLocked();
        uint32_t length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                          static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
        if (length > simwire::MAX_FRAME) return DropLocked();
        std::vector<uint8_t> reply;
        try {
            reply.resize(length);
        } catch (...) {
            // A reply left unread would be taken for the next request's.
            DropLocked();
            throw;
        }
        if (length > 0 && !m_Socket.ReceiveAll(reply.data(), length)) return DropLocked();

        simwire::CWireReader reader(reply);
        if (!parse(reader) || !reader.Ok() || !reader.AtEnd()) return DropLocked();
        return SimResult::Ok;
    }

    void Use(CLocalSocket socket, const std::string& stateDirectory) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::lock_guard<std::mutex> stateLock(m_StateMutex);
        m_Socket.Close();
        m_Current = 0;
        m_Injected = socket.IsOpen();
        m_StateDirectory = m_Injected ? stateDirectory : std::string();
        if (m_Injected) {
            m_Socket = std::move(socket);
            m_Current = ++m_Connections;
        }
    }

    // Not under the transaction lock: a server in this process may ask for
    // it while it answers a request.
    bool StateDirectory(std::string* directory) {
        std::lock_guard<std::mutex> stateLock(m_StateMutex);
        if (m_Injected) {
            *directory = m_StateDirectory;
            return !directory->empty();
        }
        return EnvironmentDirectory(directory);
    }

    // At unload: the server sees the connection end and closes its handles.
    // A thread still waiting for a reply keeps the connection; exit must
    // not wait for it.
    void Disconnect() {
        std::unique_lock<std::mutex> lock(m_Mutex, std::try_to_lock);
        if (!lock.owns_lock()) return;
        m_Socket.Close();
        m_Current = 0;
    }

private:
    static bool EnvironmentDirectory(std::string* directory) {
        const char* text = getenv(SIMULATOR_ENVIRONMENT);
        if (text == nullptr || *text == '\0') return false;
        *directory = text;
        return true;
    }

    bool ConnectLocked() {
        // A connection handed over by a test is the only one: once it is
        // gone, there is no server until the next one.
        if (m_Injected) return false;
        std::string directory;
        if (!EnvironmentDirectory(&directory)) return false;
        if (directory.back() != '/') directory += '/';
        if (!m_Socket.Connect(directory + SIMULATOR_SOCKET_NAME)) return false;
        m_Current = ++m_Connections;
        return true;
    }

    SimResult DropLocked() {
        m_Socket.Close();
        m_Current = 0;
        return SimResult::Lost;
    }

    std::mutex m_Mutex;       // one transaction at a time
    std::mutex m_StateMutex;  // the two below; both locks to change them
    bool m_Injected = false;
    std::string m_StateDirectory;
    CLocalSocket m_Socket;
    uint64_t m_Current = 0;      // the open connection's number, 0 for none
    uint64_t m_Connections = 0;  // connections made so far
};

// Never destroyed: library teardown may still close devices.
CSimConnection& Connection() {
    static CNoDestructor<CSimConnection> s_Connection;
    return s_Connection.Get();
}

// Runs after the library's own detach code, which may still close devices.
__attribute__((destructor(101))) void DisconnectAtUnload() { Connection().Disconnect(); }

}  // namespace

simwire::CWireWriter SimRequest(simwire::Op op) {
    simwire::CWireWriter writer;
    writer.U16(static_cast<uint16_t>(op));
    return writer;
}

SimResult SimTransact(const simwire::CWireWriter& request, uint64_t connection,
                      const std::function<bool(simwire::CWireReader&)>& parse, uint64_t* used) {
    return Connection().Transact(request, connection, parse, used);
}

uint32_t SimFailure(SimResult result, uint32_t noServer) {
    switch (result) {
        case SimResult::Ok:
            return WIN_ERROR_SUCCESS;
        case SimResult::NoServer:
            return noServer;
        case SimResult::StaleHandle:
            return WIN_ERROR_INVALID_HANDLE;
        case SimResult::Lost:
            break;
    }
    return WIN_ERROR_GEN_FAILURE;
}

bool SimStateDirectory(std::string* directory) {
    return directory != nullptr && Connection().StateDirectory(directory);
}

}  // namespace posix

void UseSimulatorConnection(CLocalSocket socket, const std::string& stateDirectory) {
    posix::Connection().Use(std::move(socket), stateDirectory);
}

}  // namespace os

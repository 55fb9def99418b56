#include "sim/wire/connection.h"

#include <atomic>
#include <thread>
#include <vector>

#include "os/sim_wire.h"

namespace sim {

namespace {

// Watches the socket while a request waits: the client sends nothing before
// its answer, so any byte, or the end of the stream, means it has gone. The
// byte read, if any, belongs to the next frame.
class CPeerWatch : public IPeerWatch {
public:
    CPeerWatch(CMachine* machine, os::CLocalSocket* socket) : m_pMachine(machine), m_pSocket(socket) {}
    ~CPeerWatch() override {
        if (m_Thread.joinable()) m_Thread.join();
    }

    void Start() override {
        if (m_Thread.joinable()) return;
        m_Done = false;
        m_Thread = std::thread([this] {
            m_Ok = m_pSocket->ReceiveAll(&m_Byte, 1);
            m_Done = true;
            m_pMachine->Wake();
        });
    }

    bool Gone() const override { return m_Done; }

    // The next frame's first byte if the watch read one: waits for the watch
    // to end. False when the stream ended.
    bool Collect(bool* have, uint8_t* byte) {
        *have = false;
        if (!m_Thread.joinable()) return true;
        m_Thread.join();
        if (!m_Ok) return false;
        *have = true;
        *byte = m_Byte;
        return true;
    }

private:
    CMachine* m_pMachine;
    os::CLocalSocket* m_pSocket;
    std::thread m_Thread;
    std::atomic<bool> m_Done{false};
    bool m_Ok = false;
    uint8_t m_Byte = 0;
};

bool ReadFrame(os::CLocalSocket* socket, CPeerWatch* watch, std::vector<uint8_t>* frame) {
    uint8_t header[4];
    bool have = false;
    if (!watch->Collect(&have, &header[0])) return false;
    size_t start = have ? 1 : 0;
    if (!socket->ReceiveAll(header + start, sizeof header - start)) return false;
    uint32_t length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                      static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    if (length > os::simwire::MAX_FRAME || length < SIM_WIRE_OP_SIZE) return false;
    frame->resize(length);
    return socket->ReceiveAll(frame->data(), length);
}

bool WriteFrame(os::CLocalSocket* socket, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> frame;
    frame.reserve(4 + body.size());
    uint32_t size = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
    frame.insert(frame.end(), body.begin(), body.end());
    return socket->SendAll(frame.data(), frame.size());
}

}  // namespace

void ServeConnection(CMachine* machine, os::CLocalSocket socket) {
    uint64_t connection = machine->Connect();
    {
        // A watch still reading when the loop ends (the server stops while a
        // request waits) is joined when its client goes or the process ends;
        // the socket stays open until then.
        CPeerWatch watch(machine, &socket);
        std::vector<uint8_t> request;
        std::vector<uint8_t> reply;
        try {
            while (ReadFrame(&socket, &watch, &request)) {
                CMachine::Verdict verdict = machine->Dispatch(connection, request, &reply, &watch);
                if (verdict == CMachine::Verdict::Drop) break;
                if (!WriteFrame(&socket, reply)) break;
                if (verdict == CMachine::Verdict::ReplyThenStop) machine->RequestStop();
            }
        } catch (...) {
            // Out of memory: the connection ends as for a garbled request;
            // the server and its other clients go on.
        }
    }
    machine->Disconnect(connection);
}

}  // namespace sim

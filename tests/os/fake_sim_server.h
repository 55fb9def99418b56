// A scripted stand-in for the simulated server: a thread on one end of a
// socket pair that answers each request frame from a table of handlers,
// keyed by operation, and records what it was asked. The port gets the
// other end through UseSimulatorConnection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/local_socket.h"
#include "os/sim_wire.h"
#include "os/simulator.h"

class CFakeSimServer {
public:
    using Op = os::simwire::Op;
    // Gets the request after its operation; returns the whole reply body.
    using Handler = std::function<std::vector<uint8_t>(os::simwire::CWireReader&)>;

    struct Request {
        Op op;
        std::vector<uint8_t> body;  // after the operation
    };

    explicit CFakeSimServer(const std::string& stateDirectory = std::string()) {
        os::CLocalSocket client;
        m_Ready = os::CreateSocketPair(&client, &m_Socket);
        if (!m_Ready) return;
        os::UseSimulatorConnection(std::move(client), stateDirectory);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CFakeSimServer() {
        // Closing the port's end ends the serving loop.
        os::UseSimulatorConnection(os::CLocalSocket(), std::string());
        if (m_Thread.joinable()) m_Thread.join();
    }
    CFakeSimServer(const CFakeSimServer&) = delete;
    CFakeSimServer& operator=(const CFakeSimServer&) = delete;

    bool Ready() const { return m_Ready; }

    void On(Op op, Handler handler) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Handlers[op] = std::move(handler);
    }
    // A fixed reply.
    void Reply(Op op, const os::simwire::CWireWriter& reply) {
        std::vector<uint8_t> bytes = reply.Data();
        On(op, [bytes](os::simwire::CWireReader&) { return bytes; });
    }
    // A frame header that announces this length instead of the reply's own.
    void AnnounceLength(uint32_t length) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_AnnouncedLength = length;
        m_Announce = true;
    }

    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }
    std::vector<Op> Ops() {
        std::vector<Op> ops;
        for (const Request& request : Requests()) ops.push_back(request.op);
        return ops;
    }
    size_t Count(Op op) {
        size_t count = 0;
        for (const Request& request : Requests()) count += request.op == op ? 1 : 0;
        return count;
    }

private:
    void Serve() {
        for (;;) {
            uint8_t header[4];
            if (!m_Socket.ReceiveAll(header, sizeof header)) return;
            uint32_t length = header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
            std::vector<uint8_t> body(length);
            if (length > 0 && !m_Socket.ReceiveAll(body.data(), length)) return;
            os::simwire::CWireReader reader(body);
            Op op = static_cast<Op>(reader.U16());
            std::vector<uint8_t> reply;
            bool announce = false;
            uint32_t announced = 0;
            {
                Handler handler;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    size_t skip = body.size() >= 2 ? 2 : 0;
                    m_Requests.push_back({op, std::vector<uint8_t>(body.begin() + skip, body.end())});
                    auto found = m_Handlers.find(op);
                    if (found != m_Handlers.end()) handler = found->second;
                    announce = m_Announce;
                    announced = m_AnnouncedLength;
                }
                // An operation without a handler gets an empty reply: too
                // short for any the port sends but Ping.
                if (handler) reply = handler(reader);
            }
            uint32_t size = announce ? announced : static_cast<uint32_t>(reply.size());
            std::vector<uint8_t> frame;
            for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
            frame.insert(frame.end(), reply.begin(), reply.end());
            if (!m_Socket.SendAll(frame.data(), frame.size())) return;
        }
    }

    bool m_Ready = false;
    os::CLocalSocket m_Socket;
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::map<Op, Handler> m_Handlers;
    std::vector<Request> m_Requests;
    bool m_Announce = false;
    uint32_t m_AnnouncedLength = 0;
};

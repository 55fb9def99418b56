/*
 * Sends one request to the simulator server of a state directory and reads its reply, each as a
 * frame with a four-byte little-endian length before the body; a body of 300 bytes, for example,
 * gets the header 2C 01 00 00.
 */
#include "sim/wire/admin_client.h"

#include "os/simulator.h"

namespace sim {

std::string SocketPath(const std::string& stateDirectory) { return os::SimulatorEndpoint(stateDirectory); }

bool CAdminClient::Connect(const std::string& stateDirectory) { return m_Socket.Connect(SocketPath(stateDirectory)); }

bool CAdminClient::Transact(const os::simwire::CWireWriter& request, std::vector<uint8_t>* reply) {
    const std::vector<uint8_t>& body = request.Data();
    std::vector<uint8_t> frame;
    uint32_t size = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(size >> (8 * i)));
    frame.insert(frame.end(), body.begin(), body.end());
    if (!m_Socket.SendAll(frame.data(), frame.size())) return false;
    uint8_t header[4];
    if (!m_Socket.ReceiveAll(header, sizeof header)) return false;
    uint32_t length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                      static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
    // A length above the wire's frame limit fails the call before any buffer is sized, and an
    // empty reply needs no further read.
    if (length > os::simwire::MAX_FRAME) return false;
    reply->resize(length);
    return length == 0 || m_Socket.ReceiveAll(reply->data(), length);
}

}  // namespace sim

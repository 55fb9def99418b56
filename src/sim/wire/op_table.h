// The wire operations the machine answers, as a table: each model adds the
// operations it answers, and the machine looks every request up in it. A
// handler runs under the machine's lock with the request's reader and the
// reply's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "os/sim_wire.h"

namespace sim {

class IPeerWatch;

// What becomes of the connection after a request. Drop: the request was
// garbled (or waited for a client that went away) and the connection ends.
// ReplyThenStop: the server stops once the reply is sent.
enum class Verdict { Reply, Drop, ReplyThenStop };

struct CWireRequest {
    uint64_t connection;
    uint16_t op;
    os::simwire::CWireReader& in;
    os::simwire::CWireWriter& out;
    // The machine's lock, held; a request that waits lets go of it here.
    std::unique_lock<std::mutex>& lock;
    IPeerWatch* watch;  // may be null

    // Every field was there and nothing is left over.
    bool Complete() const { return in.Ok() && in.AtEnd(); }
};

using WireHandler = std::function<Verdict(CWireRequest&)>;

class COpTable {
public:
    // False when the operation has a handler already: two models cannot
    // answer one operation.
    bool Add(uint16_t op, WireHandler handler);
    template <class OpEnum>
    bool Add(OpEnum op, WireHandler handler) {
        return Add(static_cast<uint16_t>(op), std::move(handler));
    }
    // Null when no model answers the operation.
    const WireHandler* Find(uint16_t op) const;
    // The first operation added twice (0: none was).
    uint16_t Clash() const { return m_Clash; }

private:
    std::map<uint16_t, WireHandler> m_Handlers;
    uint16_t m_Clash = 0;
};

}  // namespace sim

// Requests for kestrel-sim itself, on the same framing as the port's
// requests (os/sim_wire.h) and with operation numbers of their own.
#pragma once

#include <cstdint>

namespace sim {

enum class AdminOp : uint16_t {
    Status = 100,       // {} -> {text statusJson}
    SetFault = 101,     // {text name, text value (JSON, or plain text)} -> {u32 error, text message}
    ClearFaults = 102,  // {} -> {u32 error}
    Stop = 103,         // {} -> {u32 error}; the server stops after answering
};

}  // namespace sim

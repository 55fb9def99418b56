// Requests for kestrel-sim itself, on the same framing as the port's
// requests (os/sim_wire.h); their numbers and layouts are in abi/sim_wire.h.
#pragma once

#include <cstdint>

#include "abi/sim_wire.h"

namespace sim {

enum class AdminOp : uint16_t {
    Status = SIM_ADMIN_OP_STATUS,
    SetFault = SIM_ADMIN_OP_SET_FAULT,
    ClearFaults = SIM_ADMIN_OP_CLEAR_FAULTS,
    Stop = SIM_ADMIN_OP_STOP,
};

}  // namespace sim

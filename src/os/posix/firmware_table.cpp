// The simulated machine's firmware tables.
#include "os/firmware_table.h"

#include <cstring>
#include <vector>

#include "os/posix/sim_client.h"

namespace os {

// Asks the simulation server for the firmware table named by provider and tableId and returns its
// size in bytes. The table is copied only when buffer is non-null and size is large enough, so a
// null buffer gives just the size. A failed request or an empty table returns 0.
uint32_t GetSystemFirmwareTable(uint32_t provider, uint32_t tableId, void* buffer, uint32_t size) {
    simwire::CWireWriter request = posix::SimRequest(simwire::Op::FirmwareTable);
    request.U32(provider);
    request.U32(tableId);
    std::vector<uint8_t> table;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        table = reply.Bytes();
        return true;
    });
    if (result != posix::SimResult::Ok || table.empty()) return 0;
    if (buffer != nullptr && table.size() <= size) std::memcpy(buffer, table.data(), table.size());
    return static_cast<uint32_t>(table.size());
}

}  // namespace os

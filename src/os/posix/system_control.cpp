// Privileges and restarts are the simulated machine's: the server records a
// restart and never carries it out. Memory is locked with mlock.
#include "os/system_control.h"

#include <sys/mman.h>

#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {
namespace {

uint32_t AskError(const simwire::CWireWriter& request) {
    uint32_t error = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        return true;
    });
    // Without a server there is no token to adjust and nothing to restart.
    return result == posix::SimResult::Ok ? error : posix::SimFailure(result, WIN_ERROR_ACCESS_DENIED);
}

}  // namespace

bool EnableShutdownPrivilege() {
    simwire::CWireWriter request = posix::SimRequest(simwire::Op::EnablePrivilege);
    request.Text("SeShutdownPrivilege");
    return AskError(request) == 0;
}

bool InitiateSystemRestart() { return AskError(posix::SimRequest(simwire::Op::Restart)) == 0; }

bool LockMemory(void* address, size_t size) { return address != nullptr && mlock(address, size) == 0; }

bool UnlockMemory(void* address, size_t size) { return address != nullptr && munlock(address, size) == 0; }

uint32_t GetPackedVersion() {
    uint32_t reported[3] = {};
    posix::SimResult result =
        posix::SimTransact(posix::SimRequest(simwire::Op::OsVersion), 0, [&](simwire::CWireReader& reply) {
            for (uint32_t& value : reported) value = reply.U32();
            return true;
        });
    // Without a server: Windows 10, the build the default machine has.
    uint32_t major = result == posix::SimResult::Ok ? reported[0] : 10;
    uint32_t minor = result == posix::SimResult::Ok ? reported[1] : 0;
    uint32_t build = result == posix::SimResult::Ok ? reported[2] : 19045;
    // As GetVersion packs it on NT: the build in bits 16-30, bit 31 clear.
    return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0x7FFF) << 16;
}

}  // namespace os

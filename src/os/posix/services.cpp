// The simulated machine's services, addressed by name: the manager handle
// is local, a service handle remembers its service's name.
#include "os/services.h"

#include <string>

#include "os/posix/convert.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {

struct ServiceHandleState {
    bool manager = false;
    std::string name;
};

namespace {

using simwire::Op;

uint32_t Ask(Op op, const std::string& name, uint32_t* state) {
    simwire::CWireWriter request = posix::SimRequest(op);
    request.Text(name);
    uint32_t error = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        uint32_t value = op == Op::QueryService ? reply.U32() : 0;
        if (state != nullptr) *state = value;
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, kErrorServiceDoesNotExist);
    return error;
}

}  // namespace

CServiceHandle::CServiceHandle() = default;
CServiceHandle::~CServiceHandle() = default;

bool CServiceHandle::IsOpen() const { return m_pState != nullptr; }
void CServiceHandle::Close() { m_pState.reset(); }

uint32_t CServiceHandle::OpenManager() {
    Close();
    std::unique_ptr<ServiceHandleState> state(new (std::nothrow) ServiceHandleState);
    if (!state) return kErrorNotEnoughMemory;
    state->manager = true;
    m_pState = std::move(state);
    return kErrorSuccess;
}

uint32_t CServiceHandle::OpenService(const CServiceHandle& manager, const wchar_t* name) {
    Close();
    if (!manager.m_pState || !manager.m_pState->manager) return kErrorInvalidHandle;
    if (name == nullptr) return kErrorInvalidParameter;
    std::unique_ptr<ServiceHandleState> state(new (std::nothrow) ServiceHandleState);
    if (!state) return kErrorNotEnoughMemory;
    state->name = posix::ToUtf8(name);
    uint32_t error = Ask(Op::OpenService, state->name, nullptr);
    if (error != 0) return error;
    m_pState = std::move(state);
    return kErrorSuccess;
}

uint32_t CServiceHandle::QueryState(uint32_t* state) {
    if (!m_pState || m_pState->manager) return kErrorInvalidHandle;
    uint32_t value = 0;
    uint32_t error = Ask(Op::QueryService, m_pState->name, &value);
    if (error == 0 && state != nullptr) *state = value;
    return error;
}

uint32_t CServiceHandle::Delete() {
    if (!m_pState || m_pState->manager) return kErrorInvalidHandle;
    return Ask(Op::DeleteService, m_pState->name, nullptr);
}

}  // namespace os

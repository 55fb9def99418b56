// The simulated machine's plug-and-play devices. Devices are addressed on
// the wire by their instance ids, which the list keeps even where the
// machine refuses to tell them (an id that cannot be read).
#include "os/plug_and_play.h"

#include <string>
#include <vector>

#include "os/posix/convert.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {

// A snapshot of the devices from one ListDevices reply. When idReadable is false, GetInstanceId
// reports invalid data, but the stored id is still sent on the wire by the other per-device
// queries.
struct DeviceListState {
    struct Device {
        bool idReadable;
        std::string instanceId;
    };
    std::vector<Device> devices;
};

namespace {

using simwire::Op;

// Characters of the text in UTF-16 code units, as Windows counts buffer room.
size_t Utf16Length(const std::wstring& text) {
    size_t length = 0;
    // With 32-bit wchar_t, a code point above 0xFFFF takes a surrogate pair, so "A" followed by
    // one such character counts 3.
    for (wchar_t c : text) length += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return length;
}

// {u32 error, text} requests about one device.
uint32_t AskText(Op op, const std::string& instanceId, std::string* text) {
    // The reply is the server's error followed by the text. If the server cannot be reached,
    // SimFailure is given no-such-device as the code for that case, and text is left as it was.
    simwire::CWireWriter request = posix::SimRequest(op);
    request.Text(instanceId);
    uint32_t error = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        *text = reply.Text();
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_NO_SUCH_DEVINST);
    return error;
}

// Request with no fields but the error, or the error and one u8 flag.
uint32_t AskFlag(const simwire::CWireWriter& request, bool hasFlag, bool* flag, uint32_t noServer) {
    uint32_t error = 0;
    // The flag is read only when hasFlag is true, so callers that pass false may pass a null flag.
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        if (hasFlag) *flag = reply.U8() != 0;
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, noServer);
    return error;
}

}  // namespace

CDeviceList::CDeviceList() = default;
CDeviceList::~CDeviceList() = default;

uint32_t CDeviceList::Open(const wchar_t* enumerator) {
    // The previous list is dropped first. A failed Open therefore leaves no list, and Exists is
    // false for every index.
    m_pState.reset();
    std::unique_ptr<DeviceListState> state(new (std::nothrow) DeviceListState);
    if (!state) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    simwire::CWireWriter request = posix::SimRequest(Op::ListDevices);
    request.Text(posix::ToUtf8(enumerator));
    uint32_t error = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        uint32_t count = reply.U32();
        // Reading stops once the reply goes bad. An entry is kept only if both of its fields were
        // read, so a truncated reply keeps the devices that came before the break.
        for (uint32_t i = 0; i < count && reply.Ok(); ++i) {
            bool readable = reply.U8() != 0;
            std::string id = reply.Text();
            if (reply.Ok()) state->devices.push_back({readable, std::move(id)});
        }
        return true;
    });
    // A machine without a server has no devices at all.
    if (result == posix::SimResult::NoServer)
        state->devices.clear();
    else if (result != posix::SimResult::Ok)
        return posix::SimFailure(result, WIN_ERROR_SUCCESS);
    else if (error != 0)
        return error;
    // The list is installed only on success, and that includes the empty list used when there is
    // no server.
    m_pState = std::move(state);
    return WIN_ERROR_SUCCESS;
}

// With no list open, no index exists.
bool CDeviceList::Exists(uint32_t index) { return m_pState && index < m_pState->devices.size(); }

uint32_t CDeviceList::GetInstanceId(uint32_t index, uint32_t capacity, std::wstring* id) {
    // The output is cleared first, so every failure leaves it empty.
    if (id != nullptr) id->clear();
    if (!Exists(index) || id == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    const DeviceListState::Device& device = m_pState->devices[index];
    if (!device.idReadable) return WIN_ERROR_INVALID_DATA;
    std::wstring text = posix::FromUtf8(device.instanceId);
    // capacity counts UTF-16 units including the terminating NUL, so an id of 10 units needs a
    // capacity of 11.
    if (Utf16Length(text) + 1 > capacity) return WIN_ERROR_INSUFFICIENT_BUFFER;
    *id = text;
    return WIN_ERROR_SUCCESS;
}

uint32_t CDeviceList::GetServiceName(uint32_t index, uint32_t capacityBytes, std::wstring* service) {
    if (service != nullptr) service->clear();
    if (!Exists(index) || service == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    std::string name;
    uint32_t error = AskText(Op::DeviceService, m_pState->devices[index].instanceId, &name);
    if (error != 0) return error;
    std::wstring text = posix::FromUtf8(name);
    // capacityBytes counts bytes, so a 7-unit name needs (7 + 1) * 2 = 16.
    if ((Utf16Length(text) + 1) * 2 > capacityBytes) return WIN_ERROR_INSUFFICIENT_BUFFER;
    *service = text;
    return WIN_ERROR_SUCCESS;
}

// Every failure is silent: infPath is simply left empty.
void CDeviceList::GetDriverInfPath(uint32_t index, uint32_t capacityBytes, std::wstring* infPath) {
    if (infPath == nullptr) return;
    infPath->clear();
    if (!Exists(index)) return;
    std::string name;
    if (AskText(Op::DeviceInfPath, m_pState->devices[index].instanceId, &name) != 0) return;
    std::wstring text = posix::FromUtf8(name);
    // A value that does not fit is not read at all.
    if ((Utf16Length(text) + 1) * 2 > capacityBytes) return;
    *infPath = text;
}

uint32_t CDeviceList::RemoveDevice(uint32_t index, bool* needRestart) {
    if (needRestart != nullptr) *needRestart = false;
    if (!Exists(index)) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = posix::SimRequest(Op::RemoveDevice);
    request.Text(m_pState->devices[index].instanceId);
    bool restart = false;
    uint32_t error = AskFlag(request, true, &restart, WIN_ERROR_NO_SUCH_DEVINST);
    // needRestart is set only when the removal succeeded; otherwise it stays false.
    if (error == 0 && needRestart != nullptr) *needRestart = restart;
    return error;
}

bool GetParentDeviceNode(const wchar_t* instanceId, uint32_t* parent) {
    if (instanceId == nullptr || parent == nullptr) return false;
    simwire::CWireWriter request = posix::SimRequest(Op::ParentNode);
    request.Text(posix::ToUtf8(instanceId));
    uint32_t error = 0;
    uint32_t node = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        node = reply.U32();
        return true;
    });
    // On a transport failure or a server error, parent is left untouched.
    if (result != posix::SimResult::Ok || error != 0) return false;
    *parent = node;
    return true;
}

bool ReenumerateDeviceNode(uint32_t node) {
    simwire::CWireWriter request = posix::SimRequest(Op::ReenumerateNode);
    request.U32(node);
    // No flag is read, so the error alone decides success.
    return AskFlag(request, false, nullptr, WIN_ERROR_NO_SUCH_DEVINST) == 0;
}

uint32_t UpdateDriverForPlugAndPlayDevices(const wchar_t* hardwareId, const wchar_t* infPath, uint32_t flags,
                                           bool* rebootRequired) {
    if (rebootRequired != nullptr) *rebootRequired = false;
    if (hardwareId == nullptr || infPath == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = posix::SimRequest(Op::UpdateDriver);
    request.Text(posix::ToUtf8(hardwareId));
    request.Text(posix::ToUtf8(infPath));
    // flags goes to the server unchanged. rebootRequired is set only when the server reports
    // success.
    request.U32(flags);
    bool reboot = false;
    uint32_t error = AskFlag(request, true, &reboot, WIN_ERROR_NO_SUCH_DEVINST);
    if (error == 0 && rebootRequired != nullptr) *rebootRequired = reboot;
    return error;
}

bool UninstallOemInf(const wchar_t* infName, bool* available) {
    if (available != nullptr) *available = false;
    if (infName == nullptr) return false;
    simwire::CWireWriter request = posix::SimRequest(Op::UninstallOemInf);
    request.Text(posix::ToUtf8(infName));
    bool present = false;
    uint32_t error = AskFlag(request, true, &present, WIN_ERROR_NO_SUCH_DEVINST);
    // available carries the server's flag even when the error is non-zero. The call succeeds only
    // when the error is zero and the INF was present.
    if (available != nullptr) *available = present;
    return error == 0 && present;
}

}  // namespace os

// The wire requests the machine answers itself: the device operations (open,
// control, close), which go to the platform hardware or the channel driver,
// the driver update that may wait, the operating system's version and
// kestrel-sim's own (sim/wire/admin_wire.h). The models add theirs.
#include <string>
#include <vector>

#include "sim/wire/admin_wire.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/machine_handles.h"
#include "sim/no_case.h"
#include "sim/windows/windows_errors.h"

namespace sim {

using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using os::simwire::Fixup;
using os::simwire::Op;

// Strips the "\\.\" device-path prefix and then a "Global\" prefix, each in any case and each at
// most once, so "\\.\Global\Name" and "Name" reach the same lookup. The handle is zeroed first, so
// a failed open reports handle 0 to the client.
uint32_t CMachine::OpenDevice(uint64_t connection, const std::string& fullName, uint64_t* handle) {
    *handle = 0;
    std::string name = fullName;
    StripPrefixNoCase(&name, "\\\\.\\");
    StripPrefixNoCase(&name, "Global\\");
    PlatformDevice platform = CPlatformHardware::DeviceNamed(name);
    // Platform devices are looked up before channel-driver names, so a name both would accept
    // opens as platform hardware. Every other name, including unknown ones, goes to the channel
    // driver, which gives the error for those.
    if (platform != PlatformDevice::None) return m_pHardware->OpenDevice(connection, platform, handle);
    return m_pChannelDriver->OpenDevice(connection, name, handle);
}

// A handle can be closed only from the connection that opened it; another connection's number
// gives invalid handle. The channel driver is told before the entry is removed because Closing
// reads the handle's kind, channel, serial and region path. For a connection handle it appends
// that region path to unmap.
uint32_t CMachine::CloseHandle(uint64_t connection, uint64_t handle, std::vector<std::string>* unmap) {
    CHandle* closed = m_Handles.Find(connection, handle);
    if (closed == nullptr) return WIN_ERROR_INVALID_HANDLE;
    m_pChannelDriver->Closing(*closed, unmap);
    m_Handles.Remove(connection, handle);
    return 0;
}

uint32_t CMachine::UpdateDriver(std::unique_lock<std::mutex>& lock, const std::string& hardwareId,
                                const std::string& inf, uint32_t flags, bool* reboot, IPeerWatch* watch, bool* drop) {
    *reboot = false;
    *drop = false;
    // Only while the hang fault is set does the update wait. The watch is started before the wait
    // so its Gone() can end it, and m_Waiting counts this request for as long as it sits in the
    // wait.
    if (m_Faults.updateDriverHangs) {
        // Other connections go on meanwhile: the wait lets go of the machine.
        if (watch != nullptr) watch->Start();
        ++m_Waiting;
        // The wait releases the machine's lock and takes it back before returning. The predicate
        // is checked again on each wake, so the wait ends only when the fault is cleared, the
        // machine is stopping or the peer is gone.
        m_Changed.wait(
            lock, [&] { return !m_Faults.updateDriverHangs || m_Stopping || (watch != nullptr && watch->Gone()); });
        --m_Waiting;
        // Stopping or a lost peer wins over a cleared fault. The update is then not run and the
        // request is dropped, so nothing is written back.
        if (m_Stopping || (watch != nullptr && watch->Gone())) {
            *drop = true;
            return 0;
        }
    }
    // The error fault is checked after the hang, so with both set the client first waits and then
    // gets that error. The PnP model is never reached in that case.
    if (m_Faults.updateDriverError != 0) return m_Faults.updateDriverError;
    return m_pPnp->UpdateDriver(hardwareId, inf, flags, reboot);
}

// Registers the ops answered here, then lets the channel driver, PnP and Windows models add
// theirs. It fails with a message naming the operation when Clash() reports a nonzero number
// claimed twice.
bool CMachine::AddOps(std::string* error) {
    // Each handler reads its whole body before calling Complete(). When that fails it returns
    // Drop, so a malformed request gets no reply at all rather than an error code.
    m_Ops.Add(Op::Ping, [](CWireRequest& r) { return r.Complete() ? Verdict::Reply : Verdict::Drop; });
    m_Ops.Add(Op::OpenDevice, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        // The flag is read only to keep the reader in step with the body, and its value is then
        // ignored.
        r.in.U8();  // overlapped or not: the devices serve both
        if (!r.Complete()) return Verdict::Drop;
        uint64_t handle = 0;
        uint32_t error = OpenDevice(r.connection, name, &handle);
        r.out.U32(error);
        r.out.U64(handle);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::CloseHandle, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        if (!r.Complete()) return Verdict::Drop;
        std::vector<std::string> unmap;
        // Reply layout: status, then the number of region paths, then each path. The count is 0 on
        // failure and for any handle that is not a shared-memory connection.
        r.out.U32(CloseHandle(r.connection, handle, &unmap));
        r.out.U32(static_cast<uint32_t>(unmap.size()));
        for (const std::string& path : unmap) r.out.Text(path);
        return Verdict::Reply;
    });
    // Body: handle, code, input bytes, output capacity, and optionally the output buffer's initial
    // bytes. Those are present only if bytes remain after the capacity, and when present their
    // length must equal the capacity. For example, capacity 16 with 12 initial bytes is dropped.
    m_Ops.Add(Op::Control, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        uint32_t code = r.in.U32();
        std::vector<uint8_t> input = r.in.Bytes();
        uint32_t outCapacity = r.in.U32();
        std::vector<uint8_t> outInitial;
        // Ok() is checked first so that, after a failed read, AtEnd() is not consulted and
        // Complete() drops the request.
        bool outSent = r.in.Ok() && !r.in.AtEnd();
        if (outSent) outInitial = r.in.Bytes();
        if (!r.Complete() || (outSent && outInitial.size() != outCapacity)) return Verdict::Drop;
        std::vector<uint8_t> output;
        std::vector<Fixup> fixups;
        std::vector<uint8_t> inAfter;
        bool answeredIn = false;
        uint32_t error = 0;
        bool changed = false;
        // The platform hardware gets the first try. Only when ControlHandle returns false is the
        // handle looked up for the channel driver, and a handle unknown to this connection gives
        // invalid handle.
        if (m_pHardware->ControlHandle(r.connection, handle, code, input, outSent ? &outInitial : nullptr, outCapacity,
                                       &output, &inAfter, &answeredIn, &error, &changed)) {
            // The health log and the variables are written at once, not with
            // the traffic's once a second.
            std::string ignored;
            // The save error is ignored, so a failed write does not change the control's reply.
            if (changed) SaveLocked(&ignored);
        } else {
            CHandle* target = m_Handles.Find(r.connection, handle);
            error = target == nullptr
                        ? WIN_ERROR_INVALID_HANDLE
                        : m_pChannelDriver->Control(r.connection, target, code, input, outCapacity, &output, &fixups);
        }
        // Output is cut to the capacity the client gave, so a model that produces more never sends
        // more than the client's buffer holds.
        if (output.size() > outCapacity) output.resize(outCapacity);
        r.out.U32(error);
        r.out.Bytes(output.data(), static_cast<uint32_t>(output.size()));
        // Fixups go out only on success; after an error the count is 0 even if the driver added
        // some. Each fixup names a record offset and a place in a region file.
        r.out.U32(error == 0 ? static_cast<uint32_t>(fixups.size()) : 0);
        if (error == 0) {
            for (const Fixup& fixup : fixups) r.out.Fix(fixup);
        }
        // The changed input buffer is appended only when the hardware reports it answered in place
        // and kept the input's length. Otherwise the reply ends after the fixups.
        if (answeredIn && inAfter.size() == input.size())
            r.out.Bytes(inAfter.data(), static_cast<uint32_t>(inAfter.size()));
        return Verdict::Reply;
    });
    m_Ops.Add(Op::UpdateDriver, [this](CWireRequest& r) {
        std::string hardwareId = r.in.Text();
        std::string inf = r.in.Text();
        uint32_t flags = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        bool reboot = false;
        bool drop = false;
        // r.lock is passed so the wait can let go of the machine's mutex, and r.watch lets it
        // notice a peer that went away.
        uint32_t error = UpdateDriver(r.lock, hardwareId, inf, flags, &reboot, r.watch, &drop);
        if (drop) return Verdict::Drop;
        r.out.U32(error);
        r.out.U8(reboot ? 1 : 0);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::OsVersion, [this](CWireRequest& r) {
        if (!r.Complete()) return Verdict::Drop;
        r.out.U32(m_Profile.windowsMajor);
        r.out.U32(m_Profile.windowsMinor);
        r.out.U32(m_Profile.windowsBuild);
        return Verdict::Reply;
    });
    // StatusLocked runs under the lock the request already holds, and the result goes out as one
    // JSON text.
    m_Ops.Add(AdminOp::Status, [this](CWireRequest& r) {
        if (!r.Complete()) return Verdict::Drop;
        r.out.Text(DumpJson(StatusLocked()));
        return Verdict::Reply;
    });
    m_Ops.Add(AdminOp::SetFault, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        std::string value = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        nlohmann::json parsed;
        std::string ignored;
        // A value that is not JSON is taken as text ("0x8C:1:2").
        if (!ParseJson(value, &parsed, &ignored)) parsed = value;
        std::string message;
        bool set = m_Faults.Set(name, parsed, &message);
        // The fault plan's message is sent either way; a refused name or value answers invalid
        // parameter.
        r.out.U32(set ? 0 : WIN_ERROR_INVALID_PARAMETER);
        r.out.Text(message);
        return Verdict::Reply;
    });
    m_Ops.Add(AdminOp::ClearFaults, [this](CWireRequest& r) {
        if (!r.Complete()) return Verdict::Drop;
        m_Faults = CFaultPlan();
        r.out.U32(0);
        return Verdict::Reply;
    });
    m_Ops.Add(AdminOp::Stop, [this](CWireRequest& r) {
        if (!r.Complete()) return Verdict::Drop;
        // Without a stop handler the op still replies, with not supported, and the machine keeps
        // running. With one, ReplyThenStop has the reply sent before stopping.
        r.out.U32(m_StopHandler ? 0 : WIN_ERROR_NOT_SUPPORTED);
        return m_StopHandler ? Verdict::ReplyThenStop : Verdict::Reply;
    });
    // Models register after the machine's own ops; any number claimed twice is reported through
    // Clash() below.
    m_pChannelDriver->AddOps(&m_Ops);
    m_pPnp->AddOps(&m_Ops);
    m_pWindows->AddOps(&m_Ops);
    if (m_Ops.Clash() != 0) {
        *error = "wire operation " + std::to_string(m_Ops.Clash()) + " has two models answering it";
        return false;
    }
    return true;
}

// The first two bytes are the op code. An unreadable or unknown code is dropped, and *reply is
// written only for a verdict other than Drop, so a dropped request leaves it as it was.
CMachine::Verdict CMachine::Handle(std::unique_lock<std::mutex>& lock, uint64_t connection,
                                   const std::vector<uint8_t>& request, std::vector<uint8_t>* reply,
                                   IPeerWatch* watch) {
    CWireReader in(request);
    CWireWriter out;
    uint16_t op = in.U16();
    const WireHandler* handler = in.Ok() ? m_Ops.Find(op) : nullptr;
    if (handler == nullptr) return Verdict::Drop;
    CWireRequest wireRequest{connection, op, in, out, lock, watch};
    Verdict verdict = (*handler)(wireRequest);
    if (verdict != Verdict::Drop) *reply = out.Data();
    return verdict;
}

}  // namespace sim

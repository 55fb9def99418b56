// The wire operations of the plug-and-play model.
#include "sim/windows/pnp_machine.h"

namespace sim {

using os::simwire::Op;

void CPnpMachine::AddOps(COpTable* table) {
    table->Add(Op::ListDevices, [this](CWireRequest& r) {
        std::string enumerator = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        std::vector<std::pair<bool, std::string>> devices;
        r.out.U32(ListDevices(enumerator, &devices));
        r.out.U32(static_cast<uint32_t>(devices.size()));
        // The count sent first tells the reader how many pairs follow, and an empty list sends a
        // count of 0. Each device then goes out as a flag byte (1 or 0) followed by its text.
        for (const auto& device : devices) {
            r.out.U8(device.first ? 1 : 0);
            r.out.Text(device.second);
        }
        return Verdict::Reply;
    });
    // DeviceService and DeviceInfPath have the same wire shape: an id in, an error and a text out.
    // One lambda serves both and picks the call from the captured textOp.
    for (Op textOp : {Op::DeviceService, Op::DeviceInfPath}) {
        table->Add(textOp, [this, textOp](CWireRequest& r) {
            std::string id = r.in.Text();
            if (!r.Complete()) return Verdict::Drop;
            std::string text;
            uint32_t error = textOp == Op::DeviceService ? DeviceService(id, &text) : DeviceInfPath(id, &text);
            r.out.U32(error);
            r.out.Text(text);
            return Verdict::Reply;
        });
    }
    table->Add(Op::RemoveDevice, [this](CWireRequest& r) {
        std::string id = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        bool restart = false;
        // The error code comes before the restart byte, and that byte stays 0 unless RemoveDevice
        // sets the flag.
        r.out.U32(RemoveDevice(id, &restart));
        r.out.U8(restart ? 1 : 0);
        return Verdict::Reply;
    });
    table->Add(Op::ParentNode, [this](CWireRequest& r) {
        std::string id = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint32_t node = 0;
        r.out.U32(ParentNode(id, &node));
        r.out.U32(node);
        return Verdict::Reply;
    });
    table->Add(Op::ReenumerateNode, [this](CWireRequest& r) {
        uint32_t node = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        r.out.U32(ReenumerateNode(node));
        return Verdict::Reply;
    });
    table->Add(Op::UninstallOemInf, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        bool available = false;
        r.out.U32(UninstallOemInf(name, &available));
        r.out.U8(available ? 1 : 0);
        return Verdict::Reply;
    });
    table->Add(Op::OpenService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        r.out.U32(OpenService(name));
        return Verdict::Reply;
    });
    table->Add(Op::DeleteService, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        r.out.U32(DeleteService(name));
        return Verdict::Reply;
    });
}

}  // namespace sim

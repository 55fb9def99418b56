// The management processor's channel driver, of the profile's generation,
// as the port reaches it: generation 2's overlapped device (set up by three
// controls, then packets written and read), generation 1's control device
// that opens shared-memory channels (processor/shared_channel.h) with their
// connection devices and receive events. The contract is
// abi/channel_driver.h.
//
// It answers the wire's reads, writes, cancels and event operations itself
// (AddOps); the machine's device operations (open, control, close) come here
// for the devices that are not the platform's. Its handles live in the
// machine's table. Each load of the driver is an epoch: handles opened under
// an earlier one stay dead.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/sim_wire.h"
#include "sim/config/fault_plan.h"
#include "sim/config/profile.h"
#include "sim/machine_handles.h"
#include "sim/processor/shared_channel.h"
#include "sim/processor/smif_firmware.h"
#include "sim/wire/op_table.h"

namespace sim {

class CChannelDriver {
public:
    // regionDirectory: where the shared-memory channels' region files go.
    CChannelDriver(const CProfile& profile, std::string regionDirectory, CFaultPlan* faults, CSmifFirmware* firmware,
                   CHandleTable* handles);
    ~CChannelDriver();
    CChannelDriver(const CChannelDriver&) = delete;
    CChannelDriver& operator=(const CChannelDriver&) = delete;

    // Read, Write, Cancel, OpenEvent and WaitEvent.
    void AddOps(COpTable* ops);

    // A device name without "\\.\" and "Global\"; WIN_ERROR_FILE_NOT_FOUND when
    // the driver has no such device (or is not loaded).
    uint32_t OpenDevice(uint64_t connection, const std::string& name, uint64_t* handle);
    // A control on one of its handles.
    uint32_t Control(uint64_t connection, CHandle* target, uint32_t code, const std::vector<uint8_t>& in,
                     uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<os::simwire::Fixup>* fixups);
    // One of its handles is about to be closed; *unmap gets the region the
    // client maps while it holds a connection.
    void Closing(const CHandle& handle, std::vector<std::string>* unmap);
    // A connection's handles are about to go with it.
    void Disconnecting(uint64_t connection, const std::map<uint64_t, std::unique_ptr<CHandle>>& handles);

    // After every request: whether the driver is loaded now (a change starts
    // an epoch; an unload tears its channels down) and the adapter reset.
    void Settle(bool loaded);
    bool Loaded() const { return m_Loaded; }
    // Channels of either generation that are open.
    uint32_t OpenChannels() const;
    // The number the next region file gets, kept across runs so that a
    // client never maps an old file by mistake.
    uint64_t NextRegion() const { return m_NextRegion; }
    void SetNextRegion(uint64_t next) { m_NextRegion = next; }

private:
    uint32_t OpenEvent(uint64_t connection, const std::string& name, uint64_t* handle);
    uint32_t OpenChannel(uint64_t connection, const std::vector<uint8_t>& in, uint32_t outCapacity,
                         std::vector<uint8_t>* out, std::vector<os::simwire::Fixup>* fixups);
    uint32_t Read(uint64_t connection, uint64_t handle, uint32_t capacity, bool* pending, std::vector<uint8_t>* data);
    uint32_t Write(uint64_t connection, uint64_t handle, const std::vector<uint8_t>& data, bool* pending,
                   uint32_t* count);
    uint32_t WaitEvent(uint64_t connection, uint64_t handle, bool* signalled);
    CSharedChannel* ChannelOf(const CHandle& handle);
    void EndChannel(uint32_t number, bool tornDown);
    // A connection handle or event let go of its channel.
    void Release(const CHandle& handle);
    bool DeviceValid(const CHandle& handle) const;
    void RunChannel(CSharedChannel* channel);

    const CProfile& m_Profile;
    std::string m_RegionDirectory;
    CFaultPlan* m_pFaults;
    CSmifFirmware* m_pFirmware;
    CHandleTable* m_pHandles;

    std::map<uint32_t, std::unique_ptr<CSharedChannel>> m_Channels;
    uint64_t m_NextRegion = 1;
    bool m_Loaded = false;
    uint64_t m_Epoch = 1;  // advances each time the driver loads or unloads
};

}  // namespace sim

/*
 * Simulates a channel driver in two generations chosen by the profile. Generation 2 offers an
 * overlapped device whose handles are set up by priority, descriptor and connect controls, then
 * carry packets by Write and Read, with the firmware's answers queued on the handle. Generation 1
 * offers a control device whose open-channel control creates a shared-memory channel backed by a
 * region file, plus connection and event handles opened by numbered names. Handles live in the
 * machine's shared CHandleTable and carry the epoch of the driver load they were opened under.
 * Channels are kept by number with a serial, and the fault plan shapes the answers.
 */
#include "sim/processor/channel_driver.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "abi/channel_driver.h"
#include "sim/no_case.h"
#include "sim/windows/windows_errors.h"

namespace sim {

namespace fs = std::filesystem;
using os::simwire::Fixup;
using os::simwire::Op;

namespace {

// The shared-memory channel record as the driver sees it: the client's
// part after it may be of either bitness, and no more than this.
constexpr size_t RECORD_MAXIMUM = 512;

// Connection handles are opened through OpenDevice as this prefix plus the decimal channel number.
// Event handles are opened through OpenEvent with EVENT_PREFIX and the same number.
constexpr const char* CONNECTION_PREFIX = "MrxCiCon";
constexpr const char* EVENT_PREFIX = "MrxCiReceive";

// "Name<number>" with a decimal number and nothing else.
bool NumberedName(const std::string& name, const std::string& prefix, uint32_t* number) {
    std::string rest = name;
    // The prefix matches in any case and at most nine digits may follow, which keeps the number
    // within 32 bits. For example, "mrxcicon12" gives 12, while "MrxCiCon", "MrxCiCon+3" and ten
    // digits are all rejected.
    if (!StripPrefixNoCase(&rest, prefix) || rest.empty() || rest.size() > 9) return false;
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    *number = static_cast<uint32_t>(std::stoul(rest));
    return true;
}

// Reads the 32-bit word at offset with GetU32 and does no bounds check of its own. OpenChannel
// checks the record's length before any call.
uint32_t RecordWord(const std::vector<uint8_t>& record, size_t offset) { return GetU32(record.data() + offset); }

}  // namespace

CChannelDriver::CChannelDriver(const CProfile& profile, std::string regionDirectory, CFaultPlan* faults,
                               CSmifFirmware* firmware, CHandleTable* handles)
    : m_Profile(profile),
      m_RegionDirectory(std::move(regionDirectory)),
      m_pFaults(faults),
      m_pFirmware(firmware),
      m_pHandles(handles) {}

CChannelDriver::~CChannelDriver() {
    for (auto& channel : m_Channels) channel.second->Destroy(true);
}

// Each load change bumps the epoch. For example, epoch 3 becomes 4 on unload and 5 on reload, and
// a handle opened at 3 fails at both. An unload also ends every channel. The adapter-reset fault
// is applied to the open channels on every call while it is set.
void CChannelDriver::Settle(bool loaded) {
    if (loaded != m_Loaded) {
        // Handles opened under the last load stay dead, even if it loads again.
        ++m_Epoch;
        if (!loaded) {
            for (auto& channel : m_Channels) channel.second->Destroy(true);
            m_Channels.clear();
        }
        m_Loaded = loaded;
    }
    if (m_pFaults->adapterReset) {
        for (auto& channel : m_Channels) channel.second->SetAdapterReset();
    }
}

// Counts every shared-memory channel plus every connected overlapped handle, across all
// connections, still valid under the current load.
uint32_t CChannelDriver::OpenChannels() const {
    uint32_t open = static_cast<uint32_t>(m_Channels.size());
    for (const auto& connection : m_pHandles->All()) {
        for (const auto& item : connection.second) {
            const CHandle& handle = *item.second;
            if (handle.kind == HandleKind::Overlapped && handle.connected && DeviceValid(handle)) ++open;
        }
    }
    return open;
}

void CChannelDriver::Release(const CHandle& handle) {
    CSharedChannel* channel = ChannelOf(handle);
    // ChannelOf returns null for an ended or renumbered channel, so nothing is counted twice. The
    // Handles() > 0 test keeps the count from wrapping, and the channel ends when its last
    // connection handle goes.
    if (channel != nullptr && channel->Handles() > 0 && --channel->Handles() == 0) EndChannel(handle.channel, false);
}

void CChannelDriver::Closing(const CHandle& handle, std::vector<std::string>* unmap) {
    // Event and device handles neither hold a channel nor map a region, so only connection handles
    // are released.
    if (handle.kind != HandleKind::Connection) return;
    Release(handle);
    // The client maps the region while it holds the connection.
    unmap->push_back(handle.regionPath);
}

void CChannelDriver::Disconnecting(uint64_t connection, const std::map<uint64_t, std::unique_ptr<CHandle>>& handles) {
    for (const auto& item : handles) {
        if (item.second->kind == HandleKind::Connection) Release(*item.second);
    }
    // Channels it opened and never connected to.
    for (auto item = m_Channels.begin(); item != m_Channels.end();) {
        // The next iterator is taken before EndChannel, because erasing the current entry would
        // invalidate it.
        auto next = std::next(item);
        // Only channels this connection opened and nobody holds are ended. A channel opened by one
        // connection and held by another survives until that holder lets go.
        if (item->second->Owner() == connection && item->second->Handles() == 0) EndChannel(item->first, false);
        item = next;
    }
}

CSharedChannel* CChannelDriver::ChannelOf(const CHandle& handle) {
    auto found = m_Channels.find(handle.channel);
    // The serial must match too. For example, if channel 2 with serial 7 ended and 2 was reopened
    // with serial 9, a handle holding serial 7 gets null.
    if (found == m_Channels.end() || found->second->Serial() != handle.serial) return nullptr;
    return found->second.get();
}

// Shared-memory connection and event handles are instead judged by ChannelOf, since an unload ends
// their channels.
bool CChannelDriver::DeviceValid(const CHandle& handle) const { return m_Loaded && handle.epoch == m_Epoch; }

void CChannelDriver::EndChannel(uint32_t number, bool tornDown) {
    auto found = m_Channels.find(number);
    if (found == m_Channels.end()) return;
    found->second->Destroy(tornDown);
    m_Channels.erase(found);
}

void CChannelDriver::RunChannel(CSharedChannel* channel) { channel->Run(m_pFirmware, m_pFaults); }

uint32_t CChannelDriver::OpenDevice(uint64_t connection, const std::string& name, uint64_t* handle) {
    *handle = 0;
    // With the driver unloaded no name exists, so every open gives file not found.
    if (!m_Loaded) return WIN_ERROR_FILE_NOT_FOUND;

    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    opened->epoch = m_Epoch;
    uint32_t number = 0;
    if (m_Profile.driverGeneration == 2 && EqualNoCase(name, CHIF_OVERLAPPED_DEVICE)) {
        opened->kind = HandleKind::Overlapped;
    } else if (m_Profile.driverGeneration == 1 && EqualNoCase(name, CHIF_SHM_CONTROL_DEVICE)) {
        opened->kind = HandleKind::ControlDevice;
    } else if (m_Profile.driverGeneration == 1 && NumberedName(name, CONNECTION_PREFIX, &number) &&
               m_Channels.count(number) != 0) {
        CSharedChannel& channel = *m_Channels[number];
        opened->kind = HandleKind::Connection;
        opened->channel = number;
        opened->serial = channel.Serial();
        opened->regionPath = channel.Path();
        // Each connection handle adds one to the channel's count, which Release takes back on
        // close or disconnect.
        ++channel.Handles();
    } else {
        return WIN_ERROR_FILE_NOT_FOUND;
    }
    *handle = m_pHandles->Add(connection, std::move(opened));
    return 0;
}

uint32_t CChannelDriver::OpenEvent(uint64_t connection, const std::string& fullName, uint64_t* handle) {
    *handle = 0;
    std::string name = fullName;
    // Only "Global\" is stripped here, not "\\.\". The event handle adds nothing to the channel's
    // count, so it never keeps a channel alive.
    StripPrefixNoCase(&name, "Global\\");
    uint32_t number = 0;
    if (!m_Loaded || m_Profile.driverGeneration != 1 || !NumberedName(name, EVENT_PREFIX, &number) ||
        m_Channels.count(number) == 0) {
        return WIN_ERROR_FILE_NOT_FOUND;
    }
    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    opened->kind = HandleKind::Event;
    opened->epoch = m_Epoch;
    opened->channel = number;
    opened->serial = m_Channels[number]->Serial();
    *handle = m_pHandles->Add(connection, std::move(opened));
    return 0;
}

// The output record is a copy of the input with the driver's fields written over it. The outcome
// goes into the record's status word, so the call itself returns 0 even for a refused channel.
// Errors are returned only for a record of the wrong size or a short output buffer.
uint32_t CChannelDriver::OpenChannel(uint64_t connection, const std::vector<uint8_t>& in, uint32_t outCapacity,
                                     std::vector<uint8_t>* out, std::vector<Fixup>* fixups) {
    if (in.size() < CHIF_SHM_RECORD_DRIVER_PART || in.size() > RECORD_MAXIMUM) return WIN_ERROR_INVALID_PARAMETER;
    if (outCapacity < in.size()) return WIN_ERROR_INSUFFICIENT_BUFFER;
    *out = in;
    uint8_t* record = out->data();
    uint32_t status = 0;
    // Checks run in order: priority, descriptor counts, descriptor sizes, then the in-use fault,
    // and the first that fails sets the status.
    if (RecordWord(in, CHIF_SHM_RECORD_PRIORITY) != 0) {
        status = CHIF_SHM_STATUS_BAD_PRIORITY;
    } else if (RecordWord(in, CHIF_SHM_RECORD_SEND_COUNT) != CHIF_DESCRIPTOR_COUNT ||
               RecordWord(in, CHIF_SHM_RECORD_RECV_COUNT) != CHIF_DESCRIPTOR_COUNT) {
        status = CHIF_SHM_STATUS_BAD_DESCRIPTOR_COUNT;
    } else if (RecordWord(in, CHIF_SHM_RECORD_SEND_SIZE) != CHIF_DESCRIPTOR_SIZE ||
               RecordWord(in, CHIF_SHM_RECORD_RECV_SIZE) != CHIF_DESCRIPTOR_SIZE) {
        status = CHIF_SHM_STATUS_BAD_DESCRIPTOR_SIZE;
    } else if (m_pFaults->channelsInUse) {
        status = CHIF_SHM_STATUS_ALL_IN_USE;
    }
    uint32_t number = 0;
    while (status == 0 && m_Channels.count(number) != 0) ++number;
    if (status == 0 && number >= m_Profile.channels) status = CHIF_SHM_STATUS_ALL_IN_USE;

    if (status == 0) {
        // The serial is taken before the region is created, so a failed create still uses one up.
        // For example, channel 2 with serial 17 is backed by "channel-2-17.mem" in the region
        // directory.
        uint64_t serial = m_NextRegion++;
        std::string path = (fs::path(m_RegionDirectory) /
                            ("channel-" + std::to_string(number) + "-" + std::to_string(serial) + ".mem"))
                               .string();
        std::unique_ptr<CSharedChannel> channel(new (std::nothrow) CSharedChannel(number, serial, connection));
        if (!channel || !channel->Create(path, m_pFaults->adapterReset)) {
            status = CHIF_SHM_STATUS_NO_HOST_MEMORY;
        } else {
            channel->SetSendRingFull(m_pFaults->sendRingFull);
            // The record opens with the connection name field, zeroed and then filled with the
            // name OpenDevice accepts for this channel, such as "MrxCiCon2".
            std::memset(record, 0, sizeof(CHIF_SHM_RECORD::connectionName));
            std::string name = CONNECTION_PREFIX + std::to_string(number);
            std::memcpy(record, name.c_str(), name.size());
            // Clears the driver's ring area, then writes both rings' size shift and the channel
            // number that OpenEvent expects after EVENT_PREFIX.
            std::memset(record + CHIF_SHM_RECORD_SEND_RING, 0,
                        CHIF_SHM_RECORD_MORE_DRIVER_DATA - CHIF_SHM_RECORD_SEND_RING);
            PutU32(record + CHIF_SHM_RECORD_SEND_RING + CHIF_SHM_RING_SIZE_SHIFT, DESCRIPTOR_SHIFT);
            PutU32(record + CHIF_SHM_RECORD_RECV_RING + CHIF_SHM_RING_SIZE_SHIFT, DESCRIPTOR_SHIFT);
            PutU32(record + CHIF_SHM_RECORD_EVENT_NUMBER, number);
            // The text is cut so that at least the field's last byte stays zero, keeping it
            // terminated.
            if (RecordWord(in, CHIF_SHM_RECORD_INFORMATION_REQUEST) == 1) {
                std::memset(record + CHIF_SHM_RECORD_DRIVER_DATA, 0, sizeof(CHIF_SHM_RECORD::driverData));
                std::string information = "channel " + std::to_string(number) + ", driver " + m_Profile.driverVersion;
                std::memcpy(record + CHIF_SHM_RECORD_DRIVER_DATA, information.c_str(),
                            std::min(information.size(), sizeof(CHIF_SHM_RECORD::driverData) - 1));
            }
            // Five record fields point into the channel's region. Each becomes a fixup naming the
            // record offset, the region file, its size and the offset within it.
            const std::pair<size_t, uint64_t> places[] = {
                {CHIF_SHM_RECORD_SEND_RING, SEND_RING_ENTRIES},
                {CHIF_SHM_RECORD_SEND_RING + CHIF_SHM_RING_POOL, SEND_POOL},
                {CHIF_SHM_RECORD_RECV_RING, RECEIVE_RING_ENTRIES},
                {CHIF_SHM_RECORD_RECV_RING + CHIF_SHM_RING_POOL, RECEIVE_POOL},
                {CHIF_SHM_RECORD_DOORBELL, DOORBELL},
            };
            for (const auto& place : places) {
                Fixup fixup;
                fixup.recordOffset = static_cast<uint32_t>(place.first);
                fixup.regionPath = path;
                fixup.regionSize = REGION_SIZE;
                fixup.regionOffset = place.second;
                fixups->push_back(fixup);
            }
            // The channel is kept only after its region was created, so a failed open leaves no
            // entry behind.
            m_Channels[number] = std::move(channel);
        }
    }
    // The status is written for refusals too; every other field then stays as the client sent it.
    PutU32(record + CHIF_SHM_RECORD_STATUS, status);
    // With this fault set, every byte after the driver part is overwritten, whether or not the
    // open succeeded.
    if (m_pFaults->recordTailScribbled)
        std::memset(record + CHIF_SHM_RECORD_DRIVER_PART, 0xA5, out->size() - CHIF_SHM_RECORD_DRIVER_PART);
    return 0;
}

uint32_t CChannelDriver::Control(uint64_t connection, CHandle* target, uint32_t code, const std::vector<uint8_t>& in,
                                 uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<Fixup>* fixups) {
    switch (target->kind) {
        case HandleKind::Overlapped:
            if (!DeviceValid(*target)) return WIN_ERROR_DEVICE_NOT_CONNECTED;
            // Device validity is checked before the wedge, so a stale handle still fails at once.
            // A wedged driver answers still pending before the code is even looked at.
            if (m_pFaults->channelDriverWedged) return os::simwire::STILL_PENDING;
            switch (code) {
                // Priority 0 and the descriptor layout may be set in either order, and both must
                // be set before connect succeeds; repeating either is allowed.
                case CHIF_IOCTL_SET_PRIORITY:
                    if (in.size() != 4) return WIN_ERROR_INVALID_PARAMETER;
                    if (GetU32(in.data()) != 0) return WIN_ERROR_INVALID_LEVEL;
                    target->prioritySet = true;
                    return 0;
                case CHIF_IOCTL_SET_DESCRIPTORS:
                    if (in.size() != CHIF_DESCRIPTORS_REQUEST_SIZE) return WIN_ERROR_INVALID_PARAMETER;
                    // Two count-and-size pairs, at offsets 0/4 and 8/12, must each equal the fixed
                    // descriptor count and size.
                    if (GetU32(in.data()) != CHIF_DESCRIPTOR_COUNT || GetU32(in.data() + 4) != CHIF_DESCRIPTOR_SIZE ||
                        GetU32(in.data() + 8) != CHIF_DESCRIPTOR_COUNT ||
                        GetU32(in.data() + 12) != CHIF_DESCRIPTOR_SIZE) {
                        return WIN_ERROR_TOO_MANY_COMMANDS;
                    }
                    target->descriptorsSet = true;
                    return 0;
                case CHIF_IOCTL_CONNECT:
                    if (!target->prioritySet || !target->descriptorsSet) return WIN_ERROR_NOT_READY;
                    target->connected = true;
                    return 0;
                // Driver information needs no connect. The version is cut so that at least one
                // trailing zero remains.
                case CHIF_IOCTL_DRIVER_INFO: {
                    if (outCapacity < CHIF_DRIVER_INFO_SIZE) return WIN_ERROR_INSUFFICIENT_BUFFER;
                    out->assign(CHIF_DRIVER_INFO_SIZE, 0);
                    size_t length = std::min<size_t>(m_Profile.driverVersion.size(),
                                                     CHIF_DRIVER_INFO_SIZE - CHIF_DRIVER_INFO_TEXT_OFFSET - 1);
                    std::memcpy(out->data() + CHIF_DRIVER_INFO_TEXT_OFFSET, m_Profile.driverVersion.data(), length);
                    return 0;
                }
                default:
                    return WIN_ERROR_INVALID_FUNCTION;
            }
        case HandleKind::ControlDevice:
            if (!DeviceValid(*target)) return WIN_ERROR_DEVICE_NOT_CONNECTED;
            if (code != CHIF_SHM_IOCTL_OPEN_CHANNEL) return WIN_ERROR_INVALID_FUNCTION;
            return OpenChannel(connection, in, outCapacity, out, fixups);
        case HandleKind::Connection: {
            // Connection handles are judged by their channel's number and serial rather than by
            // epoch.
            CSharedChannel* channel = ChannelOf(*target);
            if (channel == nullptr) return WIN_ERROR_DEVICE_NOT_CONNECTED;
            if (code == CHIF_SHM_IOCTL_ARM_RECEIVE_EVENT) {
                // A channel under adapter reset refuses arming; otherwise the channel is run once
                // before returning.
                if (channel->IsReset()) return WIN_ERROR_NOT_READY;
                RunChannel(channel);
                return 0;
            }
            if (code == CHIF_SHM_IOCTL_DRIVER_INFO) {
                if (outCapacity < CHIF_SHM_DRIVER_INFO_SIZE) return WIN_ERROR_INSUFFICIENT_BUFFER;
                // The channel is run even for an information request, so pending work moves on.
                RunChannel(channel);
                out->assign(CHIF_SHM_DRIVER_INFO_SIZE, 0);
                size_t length = std::min<size_t>(m_Profile.driverVersion.size(),
                                                 CHIF_SHM_DRIVER_INFO_SIZE - CHIF_SHM_DRIVER_INFO_TEXT_OFFSET - 1);
                std::memcpy(out->data() + CHIF_SHM_DRIVER_INFO_TEXT_OFFSET, m_Profile.driverVersion.data(), length);
                return 0;
            }
            return WIN_ERROR_INVALID_FUNCTION;
        }
        case HandleKind::Event:
        case HandleKind::Platform:  // answered by PlatformControl
            return WIN_ERROR_INVALID_FUNCTION;
    }
    return WIN_ERROR_INVALID_FUNCTION;
}

uint32_t CChannelDriver::Read(uint64_t connection, uint64_t handle, uint32_t capacity, bool* pending,
                              std::vector<uint8_t>* data) {
    *pending = false;
    CHandle* target = m_pHandles->Find(connection, handle);
    if (target == nullptr) return WIN_ERROR_INVALID_HANDLE;
    if (target->kind != HandleKind::Overlapped) return WIN_ERROR_INVALID_FUNCTION;
    if (!DeviceValid(*target)) return WIN_ERROR_DEVICE_NOT_CONNECTED;
    if (!target->connected) return WIN_ERROR_NOT_READY;
    // Read never blocks: with no answer queued, or with the driver wedged, it reports pending with
    // no error.
    if (target->received.empty() || m_pFaults->channelDriverWedged) {
        *pending = true;
        return 0;
    }
    // A short buffer gets the start of the answer; the rest is lost with it.
    Packet packet = std::move(target->received.front());
    target->received.pop_front();
    // One packet per call; for example, capacity 8 and a 20-byte packet give its first 8 bytes and
    // more-data, and the other 12 bytes are gone.
    if (packet.size() > capacity) {
        data->assign(packet.begin(), packet.begin() + capacity);
        return WIN_ERROR_MORE_DATA;
    }
    *data = std::move(packet);
    return 0;
}

uint32_t CChannelDriver::Write(uint64_t connection, uint64_t handle, const std::vector<uint8_t>& data, bool* pending,
                               uint32_t* count) {
    *pending = false;
    *count = 0;
    CHandle* target = m_pHandles->Find(connection, handle);
    if (target == nullptr) return WIN_ERROR_INVALID_HANDLE;
    if (target->kind != HandleKind::Overlapped) return WIN_ERROR_INVALID_FUNCTION;
    if (!DeviceValid(*target)) return WIN_ERROR_DEVICE_NOT_CONNECTED;
    if (!target->connected) return WIN_ERROR_NOT_READY;
    // A packet may be no longer than one descriptor.
    if (data.size() > CHIF_DESCRIPTOR_SIZE) return WIN_ERROR_INVALID_PARAMETER;
    if (m_pFaults->channelDriverWedged) {
        *pending = true;
        return 0;
    }
    // Each busy answer is taken from the fault's count through TakeCount, and the firmware is not
    // asked for that write.
    if (TakeCount(&m_pFaults->sendQueueFull)) return WIN_ERROR_BUSY;
    // The firmware answers at once, and its packets are appended to this handle's queue in order.
    for (Packet& response : m_pFirmware->Answer(data.data(), data.size()))
        target->received.push_back(std::move(response));
    *count = static_cast<uint32_t>(data.size());
    return 0;
}

uint32_t CChannelDriver::WaitEvent(uint64_t connection, uint64_t handle, bool* signalled) {
    *signalled = false;
    CHandle* target = m_pHandles->Find(connection, handle);
    if (target == nullptr || target->kind != HandleKind::Event) return WIN_ERROR_INVALID_HANDLE;
    CSharedChannel* channel = ChannelOf(*target);
    if (channel == nullptr) return WIN_ERROR_INVALID_HANDLE;
    // Never blocks: the channel is run once and the signal is taken, so a second wait without new
    // work reports false.
    RunChannel(channel);
    *signalled = channel->TakeSignal();
    return 0;
}

void CChannelDriver::AddOps(COpTable* ops) {
    ops->Add(Op::Read, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        uint32_t capacity = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        bool pending = false;
        std::vector<uint8_t> data;
        uint32_t error = Read(r.connection, handle, capacity, &pending, &data);
        r.out.U32(error);
        r.out.U8(pending ? 1 : 0);
        r.out.Bytes(data.data(), static_cast<uint32_t>(data.size()));
        return Verdict::Reply;
    });
    // The Write reply carries every packet queued on the handle and then empties the queue, even
    // after a failed write. Answers delivered here are never seen by Read.
    ops->Add(Op::Write, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        std::vector<uint8_t> data = r.in.Bytes();
        if (!r.Complete()) return Verdict::Drop;
        bool pending = false;
        uint32_t count = 0;
        uint32_t error = Write(r.connection, handle, data, &pending, &count);
        r.out.U32(error);
        r.out.U8(pending ? 1 : 0);
        r.out.U32(count);
        CHandle* target = m_pHandles->Find(r.connection, handle);
        if (target != nullptr && target->kind == HandleKind::Overlapped) {
            r.out.U32(static_cast<uint32_t>(target->received.size()));
            for (const Packet& packet : target->received)
                r.out.Bytes(packet.data(), static_cast<uint32_t>(packet.size()));
            target->received.clear();
        } else {
            r.out.U32(0);
        }
        return Verdict::Reply;
    });
    ops->Add(Op::Cancel, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        if (!r.Complete()) return Verdict::Drop;
        // Every request is answered at once, so only a wedged driver has
        // one in flight, and it does not let it go.
        const CHandle* target = m_pHandles->Find(r.connection, handle);
        uint32_t error = target == nullptr ? WIN_ERROR_INVALID_HANDLE : 0;
        // Only an overlapped handle on a wedged driver reports still pending; every other known
        // handle cancels with success.
        if (error == 0 && target->kind == HandleKind::Overlapped && m_pFaults->channelDriverWedged) {
            error = os::simwire::STILL_PENDING;
        }
        r.out.U32(error);
        return Verdict::Reply;
    });
    ops->Add(Op::OpenEvent, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint64_t handle = 0;
        uint32_t error = OpenEvent(r.connection, name, &handle);
        r.out.U32(error);
        r.out.U64(handle);
        return Verdict::Reply;
    });
    // Reply: error, then whether the event was signalled.
    ops->Add(Op::WaitEvent, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        if (!r.Complete()) return Verdict::Drop;
        bool signalled = false;
        uint32_t error = WaitEvent(r.connection, handle, &signalled);
        r.out.U32(error);
        r.out.U8(signalled ? 1 : 0);
        return Verdict::Reply;
    });
}

}  // namespace sim

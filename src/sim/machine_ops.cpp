// The wire requests the machine answers itself: the channel driver's, the
// driver update that may wait, the operating system's version and
// kestrel-sim's own (sim/wire/admin_wire.h). The models add theirs.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "sim/wire/admin_wire.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"
#include "sim/machine_handles.h"
#include "sim/windows/windows_errors.h"

namespace sim {

namespace fs = std::filesystem;
using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using os::simwire::Fixup;
using os::simwire::Op;

namespace {

// The overlapped-I/O driver's controls.
constexpr uint32_t kControlDriverInfo = 0x223200;
constexpr uint32_t kControlPriority = 0x223208;
constexpr uint32_t kControlDescriptors = 0x22320C;
constexpr uint32_t kControlConnect = 0x223210;
constexpr uint32_t kDriverInfoSize = 160;
constexpr uint32_t kDriverInfoText = 32;

// The shared-memory driver's controls.
constexpr uint32_t kControlOpenChannel = 0x90002400;
constexpr uint32_t kControlArmEvent = 0x90002408;
constexpr uint32_t kControlVersion = 0x9000240C;
constexpr uint32_t kVersionSize = 80;
constexpr uint32_t kVersionText = 16;

constexpr uint32_t kMaxPacket = 4096;
constexpr uint32_t kDescriptorsWanted = 2;

// The shared-memory channel record as the driver sees it.
constexpr size_t kRecordDriverPart = 348;
constexpr size_t kRecordMaximum = 512;
constexpr size_t kRecordName = 0;
constexpr size_t kRecordNameSize = 64;
constexpr size_t kRecordPriority = 64;
constexpr size_t kRecordSendCount = 68;
constexpr size_t kRecordSendSize = 72;
constexpr size_t kRecordReceiveCount = 76;
constexpr size_t kRecordReceiveSize = 80;
constexpr size_t kRecordInformationFlag = 84;
constexpr size_t kRecordInformation = 88;
constexpr size_t kRecordInformationSize = 128;
constexpr size_t kRecordSendRing = 216;
constexpr size_t kRecordReceiveRing = 240;
constexpr size_t kRecordDoorbell = 264;
constexpr size_t kRecordEventNumber = 272;
constexpr size_t kRecordStatus = 344;

// Channel status codes the open reports in the record.
constexpr uint32_t kStatusDescriptorCount = 5;
constexpr uint32_t kStatusDescriptorSize = 6;
constexpr uint32_t kStatusPriority = 11;
constexpr uint32_t kStatusAllInUse = 12;
constexpr uint32_t kStatusNoHostMemory = 14;

constexpr const char* kOverlappedDevice = "ORLACHIF";
constexpr const char* kControlDevice = "MrxCiAO0";
constexpr const char* kConnectionPrefix = "MrxCiCon";
constexpr const char* kEventPrefix = "MrxCiReceive";

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool StripPrefix(std::string* name, const std::string& prefix) {
    if (name->size() < prefix.size() || !EqualNoCase(name->substr(0, prefix.size()), prefix)) return false;
    name->erase(0, prefix.size());
    return true;
}

// "Name<number>" with a decimal number and nothing else.
bool NumberedName(const std::string& name, const std::string& prefix, uint32_t* number) {
    std::string rest = name;
    if (!StripPrefix(&rest, prefix) || rest.empty() || rest.size() > 9) return false;
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    *number = static_cast<uint32_t>(std::stoul(rest));
    return true;
}

uint32_t RecordWord(const std::vector<uint8_t>& record, size_t offset) { return GetU32(record.data() + offset); }

}  // namespace

CHandle* CMachine::FindHandle(uint64_t connection, uint64_t handle) {
    auto handles = m_Handles.find(connection);
    if (handles == m_Handles.end()) return nullptr;
    auto found = handles->second.find(handle);
    return found == handles->second.end() ? nullptr : found->second.get();
}

CSharedChannel* CMachine::ChannelOf(const CHandle& handle) {
    auto found = m_Channels.find(handle.channel);
    if (found == m_Channels.end() || found->second->Serial() != handle.serial) return nullptr;
    return found->second.get();
}

bool CMachine::DeviceValid(const CHandle& handle) const { return m_DriverLoaded && handle.epoch == m_DriverEpoch; }

void CMachine::EndChannel(uint32_t number, bool tornDown) {
    auto found = m_Channels.find(number);
    if (found == m_Channels.end()) return;
    found->second->Destroy(tornDown);
    m_Channels.erase(found);
}

uint32_t CMachine::RunChannel(CSharedChannel* channel) {
    channel->Run(m_pFirmware.get(), &m_Faults);
    return 0;
}

uint32_t CMachine::OpenDevice(uint64_t connection, const std::string& fullName, uint64_t* handle) {
    *handle = 0;
    std::string name = fullName;
    StripPrefix(&name, "\\\\.\\");
    StripPrefix(&name, "Global\\");
    PlatformDevice platform = CPlatformHardware::DeviceNamed(name);
    if (platform != PlatformDevice::None) return OpenPlatformDevice(connection, platform, handle);
    if (!m_DriverLoaded) return kErrorFileNotFound;

    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return kErrorNotEnoughMemory;
    opened->epoch = m_DriverEpoch;
    uint32_t number = 0;
    if (m_Profile.driverGeneration == 2 && EqualNoCase(name, kOverlappedDevice)) {
        opened->kind = HandleKind::Overlapped;
    } else if (m_Profile.driverGeneration == 1 && EqualNoCase(name, kControlDevice)) {
        opened->kind = HandleKind::ControlDevice;
    } else if (m_Profile.driverGeneration == 1 && NumberedName(name, kConnectionPrefix, &number) &&
               m_Channels.count(number) != 0) {
        CSharedChannel& channel = *m_Channels[number];
        opened->kind = HandleKind::Connection;
        opened->channel = number;
        opened->serial = channel.Serial();
        opened->regionPath = channel.Path();
        ++channel.Handles();
    } else {
        return kErrorFileNotFound;
    }
    *handle = m_NextHandle++;
    m_Handles[connection][*handle] = std::move(opened);
    return 0;
}

uint32_t CMachine::OpenEvent(uint64_t connection, const std::string& fullName, uint64_t* handle) {
    *handle = 0;
    std::string name = fullName;
    StripPrefix(&name, "Global\\");
    uint32_t number = 0;
    if (!m_DriverLoaded || m_Profile.driverGeneration != 1 || !NumberedName(name, kEventPrefix, &number) ||
        m_Channels.count(number) == 0) {
        return kErrorFileNotFound;
    }
    std::unique_ptr<CHandle> opened(new (std::nothrow) CHandle);
    if (!opened) return kErrorNotEnoughMemory;
    opened->kind = HandleKind::Event;
    opened->epoch = m_DriverEpoch;
    opened->channel = number;
    opened->serial = m_Channels[number]->Serial();
    *handle = m_NextHandle++;
    m_Handles[connection][*handle] = std::move(opened);
    return 0;
}

uint32_t CMachine::CloseHandle(uint64_t connection, uint64_t handle, std::vector<std::string>* unmap) {
    auto handles = m_Handles.find(connection);
    if (handles == m_Handles.end()) return kErrorInvalidHandle;
    auto found = handles->second.find(handle);
    if (found == handles->second.end()) return kErrorInvalidHandle;
    CHandle& closed = *found->second;
    if (closed.kind == HandleKind::Connection) {
        CSharedChannel* channel = ChannelOf(closed);
        if (channel != nullptr && channel->Handles() > 0 && --channel->Handles() == 0) EndChannel(closed.channel, false);
        // The client maps the region while it holds the connection.
        unmap->push_back(closed.regionPath);
    }
    handles->second.erase(found);
    return 0;
}

uint32_t CMachine::OpenChannel(uint64_t connection, const std::vector<uint8_t>& in, uint32_t outCapacity,
                               std::vector<uint8_t>* out, std::vector<Fixup>* fixups) {
    if (in.size() < kRecordDriverPart || in.size() > kRecordMaximum) return kErrorInvalidParameter;
    if (outCapacity < in.size()) return kErrorInsufficientBuffer;
    *out = in;
    uint8_t* record = out->data();
    uint32_t status = 0;
    if (RecordWord(in, kRecordPriority) != 0) {
        status = kStatusPriority;
    } else if (RecordWord(in, kRecordSendCount) != kDescriptorsWanted ||
               RecordWord(in, kRecordReceiveCount) != kDescriptorsWanted) {
        status = kStatusDescriptorCount;
    } else if (RecordWord(in, kRecordSendSize) != kDescriptorSize ||
               RecordWord(in, kRecordReceiveSize) != kDescriptorSize) {
        status = kStatusDescriptorSize;
    } else if (m_Faults.channelsInUse) {
        status = kStatusAllInUse;
    }
    uint32_t number = 0;
    while (status == 0 && m_Channels.count(number) != 0) ++number;
    if (status == 0 && number >= m_Profile.channels) status = kStatusAllInUse;

    if (status == 0) {
        uint64_t serial = m_NextRegion++;
        std::string path = (fs::path(m_StateDirectory) / "chif" /
                            ("channel-" + std::to_string(number) + "-" + std::to_string(serial) + ".mem"))
                               .string();
        std::unique_ptr<CSharedChannel> channel(new (std::nothrow) CSharedChannel(number, serial, connection));
        if (!channel || !channel->Create(path, m_Faults.adapterReset)) {
            status = kStatusNoHostMemory;
        } else {
            channel->SetSendRingFull(m_Faults.sendRingFull);
            std::memset(record + kRecordName, 0, kRecordNameSize);
            std::string name = kConnectionPrefix + std::to_string(number);
            std::memcpy(record + kRecordName, name.c_str(), name.size());
            std::memset(record + kRecordSendRing, 0, kRecordEventNumber + 4 - kRecordSendRing);
            PutU32(record + kRecordSendRing + 16, kDescriptorShift);
            PutU32(record + kRecordReceiveRing + 16, kDescriptorShift);
            PutU32(record + kRecordEventNumber, number);
            if (RecordWord(in, kRecordInformationFlag) == 1) {
                std::memset(record + kRecordInformation, 0, kRecordInformationSize);
                std::string information = "channel " + std::to_string(number) + ", driver " + m_Profile.driverVersion;
                std::memcpy(record + kRecordInformation, information.c_str(),
                            std::min(information.size(), kRecordInformationSize - 1));
            }
            const std::pair<size_t, uint64_t> places[] = {
                {kRecordSendRing, kSendRingEntries},   {kRecordSendRing + 8, kSendPool},
                {kRecordReceiveRing, kReceiveRingEntries}, {kRecordReceiveRing + 8, kReceivePool},
                {kRecordDoorbell, kDoorbell},
            };
            for (const auto& place : places) {
                Fixup fixup;
                fixup.recordOffset = static_cast<uint32_t>(place.first);
                fixup.regionPath = path;
                fixup.regionSize = kRegionSize;
                fixup.regionOffset = place.second;
                fixups->push_back(fixup);
            }
            m_Channels[number] = std::move(channel);
        }
    }
    PutU32(record + kRecordStatus, status);
    if (m_Faults.recordTailScribbled) std::memset(record + kRecordDriverPart, 0xA5, out->size() - kRecordDriverPart);
    return 0;
}

uint32_t CMachine::Control(uint64_t connection, uint64_t handle, uint32_t code, const std::vector<uint8_t>& in,
                           uint32_t outCapacity, std::vector<uint8_t>* out, std::vector<Fixup>* fixups) {
    CHandle* target = FindHandle(connection, handle);
    if (target == nullptr) return kErrorInvalidHandle;
    switch (target->kind) {
        case HandleKind::Overlapped:
            if (!DeviceValid(*target)) return kErrorDeviceNotConnected;
            if (m_Faults.channelDriverWedged) return os::simwire::kStillPending;
            switch (code) {
                case kControlPriority:
                    if (in.size() != 4) return kErrorInvalidParameter;
                    if (GetU32(in.data()) != 0) return kErrorInvalidLevel;
                    target->prioritySet = true;
                    return 0;
                case kControlDescriptors:
                    if (in.size() != 16) return kErrorInvalidParameter;
                    if (GetU32(in.data()) != kDescriptorsWanted || GetU32(in.data() + 4) != kDescriptorSize ||
                        GetU32(in.data() + 8) != kDescriptorsWanted || GetU32(in.data() + 12) != kDescriptorSize) {
                        return kErrorTooManyCommands;
                    }
                    target->descriptorsSet = true;
                    return 0;
                case kControlConnect:
                    if (!target->prioritySet || !target->descriptorsSet) return kErrorNotReady;
                    target->connected = true;
                    return 0;
                case kControlDriverInfo: {
                    if (outCapacity < kDriverInfoSize) return kErrorInsufficientBuffer;
                    out->assign(kDriverInfoSize, 0);
                    size_t length = std::min<size_t>(m_Profile.driverVersion.size(), kDriverInfoSize - kDriverInfoText - 1);
                    std::memcpy(out->data() + kDriverInfoText, m_Profile.driverVersion.data(), length);
                    return 0;
                }
                default:
                    return kErrorInvalidFunction;
            }
        case HandleKind::ControlDevice:
            if (!DeviceValid(*target)) return kErrorDeviceNotConnected;
            if (code != kControlOpenChannel) return kErrorInvalidFunction;
            return OpenChannel(connection, in, outCapacity, out, fixups);
        case HandleKind::Connection: {
            CSharedChannel* channel = ChannelOf(*target);
            if (channel == nullptr) return kErrorDeviceNotConnected;
            if (code == kControlArmEvent) {
                if (channel->IsReset()) return kErrorNotReady;
                return RunChannel(channel);
            }
            if (code == kControlVersion) {
                if (outCapacity < kVersionSize) return kErrorInsufficientBuffer;
                RunChannel(channel);
                out->assign(kVersionSize, 0);
                size_t length = std::min<size_t>(m_Profile.driverVersion.size(), kVersionSize - kVersionText - 1);
                std::memcpy(out->data() + kVersionText, m_Profile.driverVersion.data(), length);
                return 0;
            }
            return kErrorInvalidFunction;
        }
        case HandleKind::Event:
        case HandleKind::Platform:  // answered by PlatformControl
            return kErrorInvalidFunction;
    }
    return kErrorInvalidFunction;
}

uint32_t CMachine::Read(uint64_t connection, uint64_t handle, uint32_t capacity, bool* pending,
                        std::vector<uint8_t>* data) {
    *pending = false;
    CHandle* target = FindHandle(connection, handle);
    if (target == nullptr) return kErrorInvalidHandle;
    if (target->kind != HandleKind::Overlapped) return kErrorInvalidFunction;
    if (!DeviceValid(*target)) return kErrorDeviceNotConnected;
    if (!target->connected) return kErrorNotReady;
    if (target->received.empty() || m_Faults.channelDriverWedged) {
        *pending = true;
        return 0;
    }
    // A short buffer gets the start of the answer; the rest is lost with it.
    Packet packet = std::move(target->received.front());
    target->received.pop_front();
    if (packet.size() > capacity) {
        data->assign(packet.begin(), packet.begin() + capacity);
        return kErrorMoreData;
    }
    *data = std::move(packet);
    return 0;
}

uint32_t CMachine::Write(uint64_t connection, uint64_t handle, const std::vector<uint8_t>& data, bool* pending,
                         uint32_t* count) {
    *pending = false;
    *count = 0;
    CHandle* target = FindHandle(connection, handle);
    if (target == nullptr) return kErrorInvalidHandle;
    if (target->kind != HandleKind::Overlapped) return kErrorInvalidFunction;
    if (!DeviceValid(*target)) return kErrorDeviceNotConnected;
    if (!target->connected) return kErrorNotReady;
    if (data.size() > kMaxPacket) return kErrorInvalidParameter;
    if (m_Faults.channelDriverWedged) {
        *pending = true;
        return 0;
    }
    if (TakeCount(&m_Faults.sendQueueFull)) return kErrorBusy;
    for (Packet& response : m_pFirmware->Answer(data.data(), data.size())) target->received.push_back(std::move(response));
    *count = static_cast<uint32_t>(data.size());
    return 0;
}

uint32_t CMachine::WaitEvent(uint64_t connection, uint64_t handle, bool* signalled) {
    *signalled = false;
    CHandle* target = FindHandle(connection, handle);
    if (target == nullptr || target->kind != HandleKind::Event) return kErrorInvalidHandle;
    CSharedChannel* channel = ChannelOf(*target);
    if (channel == nullptr) return kErrorInvalidHandle;
    RunChannel(channel);
    *signalled = channel->TakeSignal();
    return 0;
}

uint32_t CMachine::UpdateDriver(std::unique_lock<std::mutex>& lock, const std::string& hardwareId,
                                const std::string& inf, uint32_t flags, bool* reboot, IPeerWatch* watch, bool* drop) {
    *reboot = false;
    *drop = false;
    if (m_Faults.updateDriverHangs) {
        // Other connections go on meanwhile: the wait lets go of the machine.
        if (watch != nullptr) watch->Start();
        ++m_Waiting;
        m_Changed.wait(lock, [&] {
            return !m_Faults.updateDriverHangs || m_Stopping || (watch != nullptr && watch->Gone());
        });
        --m_Waiting;
        if (m_Stopping || (watch != nullptr && watch->Gone())) {
            *drop = true;
            return 0;
        }
    }
    if (m_Faults.updateDriverError != 0) return m_Faults.updateDriverError;
    return m_pPnp->UpdateDriver(hardwareId, inf, flags, reboot);
}

bool CMachine::AddOps(std::string* error) {
    m_Ops.Add(Op::Ping, [](CWireRequest& r) { return r.Complete() ? Verdict::Reply : Verdict::Drop; });
    m_Ops.Add(Op::OpenDevice, [this](CWireRequest& r) {
        std::string name = r.in.Text();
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
        r.out.U32(CloseHandle(r.connection, handle, &unmap));
        r.out.U32(static_cast<uint32_t>(unmap.size()));
        for (const std::string& path : unmap) r.out.Text(path);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::Control, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        uint32_t code = r.in.U32();
        std::vector<uint8_t> input = r.in.Bytes();
        uint32_t outCapacity = r.in.U32();
        std::vector<uint8_t> outInitial;
        bool outSent = r.in.Ok() && !r.in.AtEnd();
        if (outSent) outInitial = r.in.Bytes();
        if (!r.Complete() || (outSent && outInitial.size() != outCapacity)) return Verdict::Drop;
        std::vector<uint8_t> output;
        std::vector<Fixup> fixups;
        std::vector<uint8_t> inAfter;
        bool answeredIn = false;
        uint32_t error = 0;
        if (!PlatformControl(r.connection, handle, code, input, outSent ? &outInitial : nullptr, outCapacity, &output,
                             &inAfter, &answeredIn, &error)) {
            error = Control(r.connection, handle, code, input, outCapacity, &output, &fixups);
        }
        if (output.size() > outCapacity) output.resize(outCapacity);
        r.out.U32(error);
        r.out.Bytes(output.data(), static_cast<uint32_t>(output.size()));
        r.out.U32(error == 0 ? static_cast<uint32_t>(fixups.size()) : 0);
        if (error == 0) {
            for (const Fixup& fixup : fixups) r.out.Fix(fixup);
        }
        if (answeredIn && inAfter.size() == input.size()) r.out.Bytes(inAfter.data(), static_cast<uint32_t>(inAfter.size()));
        return Verdict::Reply;
    });
    m_Ops.Add(Op::Read, [this](CWireRequest& r) {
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
    m_Ops.Add(Op::Write, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        std::vector<uint8_t> data = r.in.Bytes();
        if (!r.Complete()) return Verdict::Drop;
        bool pending = false;
        uint32_t count = 0;
        uint32_t error = Write(r.connection, handle, data, &pending, &count);
        r.out.U32(error);
        r.out.U8(pending ? 1 : 0);
        r.out.U32(count);
        CHandle* target = FindHandle(r.connection, handle);
        if (target != nullptr && target->kind == HandleKind::Overlapped) {
            r.out.U32(static_cast<uint32_t>(target->received.size()));
            for (const Packet& packet : target->received) r.out.Bytes(packet.data(), static_cast<uint32_t>(packet.size()));
            target->received.clear();
        } else {
            r.out.U32(0);
        }
        return Verdict::Reply;
    });
    m_Ops.Add(Op::Cancel, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        if (!r.Complete()) return Verdict::Drop;
        // Every request is answered at once, so only a wedged driver has
        // one in flight, and it does not let it go.
        const CHandle* target = FindHandle(r.connection, handle);
        uint32_t error = target == nullptr ? kErrorInvalidHandle : 0;
        if (error == 0 && target->kind == HandleKind::Overlapped && m_Faults.channelDriverWedged) {
            error = os::simwire::kStillPending;
        }
        r.out.U32(error);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::OpenEvent, [this](CWireRequest& r) {
        std::string name = r.in.Text();
        if (!r.Complete()) return Verdict::Drop;
        uint64_t handle = 0;
        uint32_t error = OpenEvent(r.connection, name, &handle);
        r.out.U32(error);
        r.out.U64(handle);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::WaitEvent, [this](CWireRequest& r) {
        uint64_t handle = r.in.U64();
        if (!r.Complete()) return Verdict::Drop;
        bool signalled = false;
        uint32_t error = WaitEvent(r.connection, handle, &signalled);
        r.out.U32(error);
        r.out.U8(signalled ? 1 : 0);
        return Verdict::Reply;
    });
    m_Ops.Add(Op::UpdateDriver, [this](CWireRequest& r) {
        std::string hardwareId = r.in.Text();
        std::string inf = r.in.Text();
        uint32_t flags = r.in.U32();
        if (!r.Complete()) return Verdict::Drop;
        bool reboot = false;
        bool drop = false;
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
        r.out.U32(set ? 0 : kErrorInvalidParameter);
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
        r.out.U32(m_StopHandler ? 0 : kErrorNotSupported);
        return m_StopHandler ? Verdict::ReplyThenStop : Verdict::Reply;
    });
    m_pPnp->AddOps(&m_Ops);
    m_pWindows->AddOps(&m_Ops);
    if (m_Ops.Clash() != 0) {
        *error = "wire operation " + std::to_string(m_Ops.Clash()) + " has two models answering it";
        return false;
    }
    return true;
}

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

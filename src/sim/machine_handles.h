// What a wire handle stands for, and the machine's table of them: each
// connection's handles, numbered across the machine. The models whose
// devices the handles open keep theirs in it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "sim/board/platform_hardware.h"
#include "sim/processor/smif_firmware.h"

namespace sim {

enum class HandleKind {
    Overlapped,     // the overlapped-I/O channel device (generation 2)
    ControlDevice,  // the shared-memory driver's control device (generation 1)
    Connection,     // a shared-memory channel's connection object
    Event,          // a shared-memory channel's receive event
    Platform,       // the system I/O driver's or the health driver's device
};

struct CHandle {
    HandleKind kind = HandleKind::Overlapped;
    uint64_t epoch = 0;  // the driver load it was opened under

    // Overlapped channel: set up by three controls, then one answer queue.
    bool prioritySet = false;
    bool descriptorsSet = false;
    bool connected = false;
    std::deque<Packet> received;

    // Shared-memory channel.
    uint32_t channel = 0;
    uint64_t serial = 0;
    std::string regionPath;

    PlatformDevice platform = PlatformDevice::None;
};

using ConnectionHandles = std::map<uint64_t, std::unique_ptr<CHandle>>;

class CHandleTable {
public:
    void AddConnection(uint64_t connection) { m_Handles[connection]; }
    // The new handle's number.
    uint64_t Add(uint64_t connection, std::unique_ptr<CHandle> handle) {
        uint64_t number = m_Next++;
        m_Handles[connection][number] = std::move(handle);
        return number;
    }
    // Null when the connection has no such handle.
    CHandle* Find(uint64_t connection, uint64_t handle) {
        auto handles = m_Handles.find(connection);
        if (handles == m_Handles.end()) return nullptr;
        auto found = handles->second.find(handle);
        return found == handles->second.end() ? nullptr : found->second.get();
    }
    void Remove(uint64_t connection, uint64_t handle) {
        auto handles = m_Handles.find(connection);
        if (handles != m_Handles.end()) handles->second.erase(handle);
    }
    // Null when the connection is not known.
    const ConnectionHandles* Of(uint64_t connection) const {
        auto handles = m_Handles.find(connection);
        return handles == m_Handles.end() ? nullptr : &handles->second;
    }
    void RemoveConnection(uint64_t connection) { m_Handles.erase(connection); }
    const std::map<uint64_t, ConnectionHandles>& All() const { return m_Handles; }

private:
    std::map<uint64_t, ConnectionHandles> m_Handles;
    uint64_t m_Next = 0x100;
};

}  // namespace sim

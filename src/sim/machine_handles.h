// What a wire handle stands for. Private to the machine.
#pragma once

#include <cstdint>
#include <deque>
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

}  // namespace sim

// A CPowerMicro over the fake controller, on the virtual clock; the channel
// object is built (and its own log written) before a test starts.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "channel/fake_firmware.h"
#include "powermicro/fake_power_micro.h"
#include "powermicro/power_micro.h"

class CPowerMicroTest : public CFakeFirmwareTest {
protected:
    using Fault = CFakePowerMicro::Fault;

    CPowerMicroTest() : m_Device(m_Fake) {
        Channel();
        m_pPowerMicro.reset(new CPowerMicro(Channel()));
    }
    ~CPowerMicroTest() override { m_pPowerMicro.reset(); }

    CPowerMicro& Micro() { return *m_pPowerMicro; }

    // A fresh object settled on a controller type, its trace cleared.
    void Settle(uint32_t type, uint16_t flags = 0) {
        m_pPowerMicro.reset(new CPowerMicro(Channel()));
        m_Device.m_Registers[PWRMICRO_REG_FLAGS_REGISTER] = flags;
        ASSERT_TRUE(Micro().SetControllerType(type));
        m_Device.m_Trace.clear();
    }

    // The next transactions answer normally, then the given faults follow.
    void FaultsAfter(size_t good, Fault fault, size_t count) {
        m_Device.m_Faults.assign(good, Fault::None);
        m_Device.m_Faults.insert(m_Device.m_Faults.end(), count, fault);
    }

    // Moves the virtual clock to a whole second plus the given milliseconds.
    void AlignClock(uint32_t milliseconds) {
        const uint32_t now = m_Clock.GetTickCount();
        m_Clock.Advance(1000 - now % 1000 + milliseconds);
    }

    uint64_t SleptSince(uint64_t mark) const { return m_Clock.TotalSlept() - mark; }

    CFakePowerMicro m_Device;
    std::unique_ptr<CPowerMicro> m_pPowerMicro;
};

// The lines CPowerMicro wrote, without those of the channel below it.
inline std::string MicroLines(const std::string& log) {
    std::istringstream lines(log);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.rfind("CPowerMicro::", 0) == 0) kept += line + "\n";
    }
    return kept;
}

inline std::string Repeat(const std::string& line, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += line;
    return text;
}

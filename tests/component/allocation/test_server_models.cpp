// The simulated server's models where the port has no simulated machine
// (Windows): the management processor's firmware with the power controller
// on its bus stands in for the channel driver, and the system board's
// physical memory and SMBIOS table for the firmware services. Both are
// reached through the product's test seams, on the caller's thread, and
// what the models allocate does not count.
//
// With physical memory coming from the seam, the system I/O driver has
// nothing to do, and starting a kernel service takes Wine a quarter of a
// second: every export finds it installed already. Its installation is
// walked on Linux, against the simulated machine's services.
#include <cstring>
#include <deque>

#include <nlohmann/json.hpp>

#include "channel/channel_client_testing.h"
#include "channel/channel_status.h"
#include "counting_new.h"
#include "platform/platform_testing.h"
#include "platform/sysio_driver.h"
#include "sim/board/i2c_bus.h"
#include "sim/board/physical_memory.h"
#include "sim/config/profile.h"
#include "sim/board/smbios_image.h"
#include "sim/processor/smif_firmware.h"
#include "test_server.h"

namespace {

class CModelServer : public CTestServer, public IChannelDriverForTesting, public IFirmwareSourceForTesting {
public:
    ~CModelServer() override {
        SetChannelDriverForTesting(nullptr);
        SetFirmwareSourceForTesting(nullptr);
    }

    void BeforeExport() override { g_SysioInstalled = true; }

    bool Start(std::string* error) {
        const nlohmann::json profile = {
            {"i2c",
             {{{"bus", 3}, {"address", 0x30}, {"model", "powerController"}, {"family", "beryl"}, {"version", "1.6"}}}}};
        if (!sim::CProfile::FromJson(profile, &m_Profile, error)) return false;
        m_Faults = m_Profile.faults;
        for (const sim::CI2cDeviceProfile& device : m_Profile.i2c) {
            std::unique_ptr<sim::II2cDevice> model =
                sim::CreateI2cDevice(device.model, device.settings, &m_Faults, error);
            if (!model) return false;
            m_Bus.Attach(device.bus, device.address, std::move(model));
        }
        m_pFirmware.reset(new sim::CSmifFirmware(m_Profile, &m_Faults, &m_Bus, &m_Processor));
        m_pMemory.reset(new sim::CPhysicalMemory(m_Profile.system));
        m_Table = sim::BuildFirmwareTable(m_Profile.system);
        SetChannelDriverForTesting(this);
        SetFirmwareSourceForTesting(this);
        return true;
    }

    // The channel driver: every channel opens, each packet sent is answered
    // at once.
    uint32_t Open() override { return CHIF_SUCCESS; }
    void Close() override {}
    uint32_t Send(const uint8_t* packet, uint32_t length, uint32_t* status) override {
        allocation::CUncounted uncounted;
        for (sim::Packet& reply : m_pFirmware->Answer(packet, length)) m_Replies.push_back(std::move(reply));
        *status = CHIF_SUCCESS;
        return length;
    }
    uint32_t Recv(uint8_t* buffer, uint32_t capacity, uint32_t* status, uint32_t timeLimitMs) override {
        allocation::CUncounted uncounted;
        if (m_Replies.empty()) {
            *status = CHIF_RECV_FIFO_EMPTY;
            return 0;
        }
        const sim::Packet reply = std::move(m_Replies.front());
        m_Replies.pop_front();
        const uint32_t count = reply.size() < capacity ? static_cast<uint32_t>(reply.size()) : capacity;
        std::memcpy(buffer, reply.data(), count);
        *status = CHIF_SUCCESS;
        return count;
    }
    uint32_t DriverInfo(char* text) override {
        std::strcpy(text, "model driver 1.0");
        return CHIF_SUCCESS;
    }

    // The firmware services.
    bool ReadPhysicalMemory(uint32_t address, void* buffer, uint32_t length) override {
        allocation::CUncounted uncounted;
        m_pMemory->Read(address, static_cast<uint8_t*>(buffer), length);
        return true;
    }
    uint32_t GetSmbiosTable(void* buffer, uint32_t size) override {
        const uint32_t needed = static_cast<uint32_t>(m_Table.size());
        if (buffer != nullptr && size >= needed) std::memcpy(buffer, m_Table.data(), needed);
        return needed;
    }

    bool ControllerAccessHalted() override { return m_Processor.halted; }

private:
    sim::CProfile m_Profile;
    sim::CFaultPlan m_Faults;
    sim::CI2cBus m_Bus;
    sim::CProcessorState m_Processor;
    std::unique_ptr<sim::CSmifFirmware> m_pFirmware;
    std::unique_ptr<sim::CPhysicalMemory> m_pMemory;
    std::vector<uint8_t> m_Table;
    std::deque<sim::Packet> m_Replies;
};

}  // namespace

std::unique_ptr<CTestServer> StartTestServer(const std::filesystem::path&, std::string* error) {
    std::unique_ptr<CModelServer> server(new CModelServer);
    if (!server->Start(error)) return nullptr;
    return server;
}

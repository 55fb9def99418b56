// A fixture for the power controller's engine and component against the
// in-process simulated server, in virtual time: the host program's
// directory is a scratch directory holding the package (description,
// firmware.ini, image) and a stand-in for the system I/O driver's file; the
// file that keeps the controller's settings during an update lies beside
// it and belongs to the server: a fresh server starts without one.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/channel_client_testing.h"
#include "flashsteps/flash_steps.h"
#include "os/clock.h"
#include "os/process.h"
#include "platform/platform_testing.h"
#include "platform/sysio_driver.h"
#include "powermicro/hex_text.h"
#include "sim/wire/in_process_server.h"
#include "sim/board/power_controller.h"
#include "support/scratch_dir.h"

namespace flashsim {

using nlohmann::json;
using Program = std::array<uint8_t, 0x10000>;

// The line a step of the update logs as it begins, as the debug log holds it.
inline std::string LogLine(FlashStep step) { return std::string(GetFlashStep(step).logLine) + "\n"; }

// A virtual clock that lets a test act at each sleep of its own thread (the
// only moments at which a test can step into a running update).
class CHookClock : public os::CVirtualClock {
public:
    void Sleep(uint32_t milliseconds) override {
        if (m_OnSleep && std::this_thread::get_id() == m_Owner) m_OnSleep();
        os::CVirtualClock::Sleep(milliseconds);
    }
    std::function<void()> m_OnSleep;
    std::thread::id m_Owner = std::this_thread::get_id();
};

// An image of eight records as the controller's flash holds it afterwards:
// erased to 0xFF except where the records wrote; the version word lies at
// 0x0FFE (minor, then major).
struct CImage {
    std::string text;
    Program program;
};

inline CImage MakeImage(uint8_t major, uint8_t minor, uint8_t seed) {
    CImage image;
    image.program.fill(0xFF);
    auto add = [&image](uint16_t address, const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); ++i) image.program[address + i] = data[i];
        image.text += Record(0x00, address, data) + "\r\n";
    };
    for (uint16_t address = 0; address < 0x70; address += 16) {
        std::vector<uint8_t> data(16);
        for (uint32_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>((address + i) * 13 + seed);
        add(address, data);
    }
    std::vector<uint8_t> last(16, seed);
    last[14] = minor;
    last[15] = major;
    add(0x0FF0, last);
    image.text += std::string(END_RECORD) + "\r\n";
    return image;
}

// firmware.ini: the [firmware] section's lines, the [systems] lines, and
// whatever sections follow.
inline std::string Ini(const std::string& firmware = "type=Kestrel\nsubtype=Beryl\n",
                       const std::string& systems = "TX360 Gen9\n",
                       const std::string& rest = "[default]\nbus=3\naddress=0x30\n") {
    return "[firmware]\n" + firmware + "[systems]\n" + systems + rest;
}

// A package description with the given version text.
inline std::string PackageXml(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mrx_package>\n"
           "  <name><name_xlate lang=\"en\">PMC Firmware</name_xlate></name>\n"
           "  <description><description_xlate lang=\"en\">Updates the controller.</description_xlate></description>\n"
           "  <version value=\"" +
           version +
           "\"/>\n"
           "  <sw_keys><sw_keys_and><sw_key name=\"PowerMgmtController\"/></sw_keys_and></sw_keys>\n"
           "</mrx_package>\n";
}

// A power controller entry of the profile.
inline json Controller(const std::string& family, const std::string& version = "1.6", uint32_t bus = 3,
                       uint32_t address = 0x30) {
    return {{"bus", bus}, {"address", address}, {"model", "powerController"}, {"family", family}, {"version", version}};
}

class FlashSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetClock(&m_Clock);
        SetChannelDriverForTesting(nullptr);
        g_SysioInstalled = false;
        ResetSysioRecordForTesting();
        ResetSystemRomFamilyForTesting();
        std::filesystem::create_directories(m_Scratch.Native("pkg"));
        os::SetModuleFileNameForTesting(m_Scratch.DrivePath("pkg") + L"\\host");
        const std::string standIn = "Stand-in for the system I/O driver.\n";
        m_Scratch.Write("pkg/mrxsysio64.sys", standIn);
        m_Scratch.Write("pkg/mrxsysio.sys", standIn);
        m_SettingsWasSet = os::GetEnvironmentVariable("ZVFLASHSETTINGS", &m_SettingsBefore);
        os::SetEnvironmentVariable("ZVFLASHSETTINGS", SettingsFile().string().c_str());
    }
    void TearDown() override {
        m_Clock.m_OnSleep = nullptr;
        ReleaseProduct();
        StopServer();
        os::SetEnvironmentVariable("ZVFLASHSETTINGS", m_SettingsWasSet ? m_SettingsBefore.c_str() : nullptr);
        os::SetModuleFileNameForTesting(L"");
        os::SetClock(nullptr);
    }

    // Where the engine keeps the controller's settings during an update.
    std::filesystem::path SettingsFile() const { return m_Scratch.Native("flash.pmc.settings"); }

    // Objects of the product that hold the server's channel; they go before
    // the server.
    virtual void ReleaseProduct() {}

    void StopServer() {
        m_pServer.reset();
        SetChannelDriverForTesting(nullptr);
        g_SysioInstalled = false;
        ResetSysioRecordForTesting();
        ResetSystemRomFamilyForTesting();
    }

    // A server with the channel driver installed; the profile's members
    // are laid over that. An empty state directory makes a fresh one; an
    // empty profile on a given state directory takes up its state.
    void Serve(json profile, const std::string& stateDirectory = std::string()) {
        ReleaseProduct();
        StopServer();
        if (!profile.is_null() && !profile.contains("channelDriver")) {
            profile["channelDriver"] = {{"installed", true}};
        }
        if (stateDirectory.empty()) std::filesystem::remove(SettingsFile());
        if (profile.is_null()) {
            m_pServer.reset(new sim::CInProcessServer(std::string(), stateDirectory));
        } else {
            m_pServer.reset(new sim::CInProcessServer(profile, stateDirectory));
        }
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    }

    // A profile with one controller (none for null) and the given other
    // members.
    static json Profile(const json& controller, json members = json::object()) {
        members["i2c"] = controller.is_null() ? json::array() : json::array({controller});
        return members;
    }

    // Replaces the package's files; what is not given is left out.
    void WritePackage(const std::string& ini, const std::string* version, const std::string* hex) {
        for (const char* name : {"pkg/firmware.ini", "pkg/vq000001.xml", "pkg/image.hex"}) {
            std::filesystem::remove(m_Scratch.Native(name));
        }
        if (!ini.empty()) m_Scratch.Write("pkg/firmware.ini", ini);
        if (version != nullptr) m_Scratch.Write("pkg/vq000001.xml", PackageXml(*version));
        if (hex != nullptr) m_Scratch.Write("pkg/image.hex", *hex);
    }

    void Fault(const char* name, const json& value) {
        std::string error;
        ASSERT_TRUE(m_pServer->Machine().SetFault(name, value, &error)) << error;
    }

    // Runs code on the simulated controller at bus 3, address 0x30 unless
    // another place is given.
    template <typename Action>
    void WithController(Action action, uint32_t bus = 3, uint32_t address = 0x30) {
        ASSERT_TRUE(m_pServer->Machine().WithPowerController(bus, address, action));
    }

    Program Flash() {
        Program program{};
        WithController([&](sim::CPowerController& controller) { program = controller.Flash().ProgramMemory(); });
        return program;
    }

    json ControllerStatus() {
        json status;
        WithController([&](sim::CPowerController& controller) { status = controller.Status(); });
        return status;
    }

    // Each configuration register's bits, as a read shows them.
    std::vector<uint16_t> ConfigValues() {
        std::vector<uint16_t> values;
        WithController([&](sim::CPowerController& controller) { values = controller.ConfigValues(); });
        return values;
    }

    // Gives a controller entry a value of its own in every configuration
    // register (none of them its default of 0), which an update that does
    // not restore the settings would lose; *values gets them in list order.
    static void Configure(json* controller, std::vector<uint16_t>* values) {
        sim::CPowerControllerSettings settings;
        std::string error;
        ASSERT_TRUE(sim::CPowerControllerSettings::FromJson(*controller, &settings, &error)) << error;
        json registers = json::object();
        values->clear();
        for (const sim::CConfigRegister& reg : settings.ConfigRegisters()) {
            uint16_t value = static_cast<uint16_t>(reg.mask & (0x5A5A ^ (reg.number * 0x0111)));
            if (value == 0) value = reg.mask;
            char name[8];
            std::snprintf(name, sizeof name, "0x%02X", static_cast<unsigned>(reg.number));
            registers[name] = value;
            values->push_back(value);
        }
        ASSERT_FALSE(values->empty());
        (*controller)["registers"] = registers;
    }

    // The lines of a log text that begin with the prefix, in order.
    static std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        std::string line;
        while (std::getline(stream, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        }
        return lines;
    }

    CHookClock m_Clock;
    CScratchDir m_Scratch;  // outlives the server, which writes its state as it stops
    bool m_SettingsWasSet = false;
    std::string m_SettingsBefore;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
};

}  // namespace flashsim

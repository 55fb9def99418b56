// CPowerMicro against the simulated server's power controller, over real
// SMIF I2C transactions: the whole update for each family, from running
// firmware and from the boot loader, and each fault the controller can make,
// in virtual time.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "os/clock.h"
#include "powermicro/hex_text.h"
#include "powermicro/power_micro.h"
#include "sim/wire/in_process_server.h"
#include "sim/board/power_controller.h"
#include "support/scratch_dir.h"
#include "support/test_log.h"

namespace {

using nlohmann::json;
using Program = std::array<uint8_t, 0x10000>;

// An image as the controller's flash should hold it afterwards: program
// memory erased to 0xFF except where records wrote.
struct CImage {
    std::string text;
    Program program;
    size_t records = 0;  // records uploaded (every record but the end-of-file one)
};

// 4 KiB of 16-byte records with the version word at 0x0FFE, a configuration
// byte pair under upper address 0x0030, and a record back under address 0.
CImage MakeImage(uint8_t major, uint8_t minor, uint8_t seed) {
    CImage image;
    image.program.fill(0xFF);
    auto add = [&image](const std::string& line) {
        image.text += line + "\r\n";
        ++image.records;
    };
    for (uint32_t address = 0; address < 0x1000; address += 16) {
        std::vector<uint8_t> data(16);
        for (uint32_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>((address + i) * 7 + seed);
        if (address == 0x0FF0) {
            data[14] = minor;
            data[15] = major;
        }
        for (uint32_t i = 0; i < 16; ++i) image.program[address + i] = data[i];
        add(Record(0x00, static_cast<uint16_t>(address), data));
    }
    add(Upper(0x0030));
    add(Record(0x00, 0x0000, {0x3C, seed}));
    add(Upper(0x0000));
    add(Record(0x00, 0x2000, {0xA5, 0x5A, seed}));
    image.program[0x2000] = 0xA5;
    image.program[0x2001] = 0x5A;
    image.program[0x2002] = seed;
    image.text += std::string(END_RECORD) + "\r\n";
    return image;
}

struct CFamilyCase {
    const char* family;
    const char* actingAs;  // dual-mode families
    uint32_t type;
    int32_t bus;  // -1: left to the register set's default
    int32_t address;
    uint32_t placeBus;  // where the controller sits
    uint32_t placeAddress;
};

const CFamilyCase FAMILIES[] = {
    {"alder", nullptr, PWRMICRO_TYPE_ALDER, -1, -1, 2, 0x30},
    {"beryl", nullptr, PWRMICRO_TYPE_BERYL, -1, -1, 3, 0x30},
    {"cinder", "alder", PWRMICRO_TYPE_CINDER, 4, 0x32, 4, 0x32},
    {"cinder", "beryl", PWRMICRO_TYPE_CINDER, 4, 0x32, 4, 0x32},
    {"dunlin", "alder", PWRMICRO_TYPE_DUNLIN, 5, 0x34, 5, 0x34},
    {"dunlin", "beryl", PWRMICRO_TYPE_DUNLIN, 5, 0x34, 5, 0x34},
};

enum class Step { None, Version, Halt, Save, Unlock, Flash, Reset, Restore, Resume };

const char* StepName(Step step) {
    static const char* const NAMES[] = {"none",  "version", "halt",    "save",  "unlock",
                                        "flash", "reset",   "restore", "resume"};
    return NAMES[static_cast<int>(step)];
}

class PowerMicroSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetClock(&m_Clock);
        SetChannelDriverForTesting(nullptr);
    }
    void TearDown() override {
        m_pMicro.reset();
        m_pChannel.reset();
        m_pServer.reset();
        SetChannelDriverForTesting(nullptr);
        os::SetClock(nullptr);
    }

    static json Controller(const CFamilyCase& family, bool bootLoader) {
        json controller = {{"bus", family.placeBus},     {"address", family.placeAddress},
                           {"model", "powerController"}, {"family", family.family},
                           {"version", "1.0"},           {"bootLoader", bootLoader}};
        if (family.actingAs != nullptr) controller["actingAs"] = family.actingAs;
        return controller;
    }

    // A server with the channel driver installed and one controller; an
    // empty state directory makes a fresh one.
    void Start(const json& controller, const std::string& stateDirectory = std::string()) {
        json profile = {{"channelDriver", {{"installed", true}}}, {"i2c", json::array({controller})}};
        // One server per process at a time, and the channel driver is
        // detected afresh against each.
        m_pMicro.reset();
        m_pChannel.reset();
        m_pServer.reset();
        SetChannelDriverForTesting(nullptr);
        m_pServer.reset(new sim::CInProcessServer(profile, stateDirectory));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
        m_Bus = controller["bus"];
        m_Address = controller["address"];
    }

    // As the flash engine prepares its controller object: channel first,
    // then bus and address when configured, the type, and the family test
    // that leaves the retry count at 15.
    void Attach(const CFamilyCase& family) {
        m_pMicro.reset();
        m_pChannel.reset(new CChannelInterface);
        ASSERT_EQ(CHANNEL_STATUS_READY, m_pChannel->GetChannelStatus());
        m_pMicro.reset(new CPowerMicro(*m_pChannel));
        if (family.bus >= 0) m_pMicro->SetBus(family.bus);
        if (family.address >= 0) m_pMicro->SetAddress(family.address);
        ASSERT_TRUE(m_pMicro->SetControllerType(family.type));
        ASSERT_EQ(family.type, m_pMicro->ReadControllerType());
    }

    // The update in the order the flash engine runs it: the access is
    // resumed whatever happened once the halt was tried.
    Step Update(const std::string& text) {
        bool bootLoader = false;
        uint32_t major = 0, minor = 0;
        if (!m_pMicro->GetVersion(&bootLoader, &major, &minor)) return Step::Version;
        Step failed = Step::None;
        if (!m_pMicro->HaltDevice()) {
            failed = Step::Halt;
        } else if (!bootLoader && !m_pMicro->SaveState()) {
            failed = Step::Save;
        } else if (!m_pMicro->Unlock()) {
            failed = Step::Unlock;
        } else if (!m_pMicro->FlashHex(text.data(), text.size())) {
            failed = Step::Flash;
        } else if (!m_pMicro->Reset()) {
            failed = Step::Reset;
        } else if (!bootLoader && !m_pMicro->RestoreState()) {
            failed = Step::Restore;
        }
        if (!m_pMicro->ResumeDevice() && failed == Step::None) failed = Step::Resume;
        return failed;
    }

    // Runs code on the simulated controller.
    template <typename Action>
    void WithController(Action action) {
        ASSERT_TRUE(m_pServer->Machine().WithPowerController(m_Bus, m_Address, action));
    }

    Program Flash() {
        Program program{};
        WithController([&](sim::CPowerController& controller) { program = controller.Flash().ProgramMemory(); });
        return program;
    }

    std::vector<uint16_t> ConfigValues() {
        std::vector<uint16_t> values;
        WithController([&](sim::CPowerController& controller) { values = controller.ConfigValues(); });
        return values;
    }

    // Gives every configuration register a value of its own, which an update
    // that restores nothing would lose.
    void Configure() {
        for (const sim::CConfigRegister& reg : ConfigRegisterList()) {
            const uint16_t value = static_cast<uint16_t>((0x1100 + reg.number * 3) & reg.mask);
            uint16_t current = 0;
            ASSERT_TRUE(m_pMicro->ReadRegister(reg.number, &current));
            ASSERT_TRUE(m_pMicro->WriteRegister(reg.number, static_cast<uint16_t>((current & ~reg.mask) | value)));
        }
    }

    std::vector<sim::CConfigRegister> ConfigRegisterList() {
        std::vector<sim::CConfigRegister> list;
        WithController([&](sim::CPowerController& controller) { list = controller.Settings().ConfigRegisters(); });
        return list;
    }

    void Fault(const char* name, const json& value) {
        std::string error;
        ASSERT_TRUE(m_pServer->Machine().SetFault(name, value, &error)) << error;
    }

    os::CVirtualClock m_Clock;
    CScratchDir m_Scratch;  // outlives the server, which writes its state as it stops
    std::unique_ptr<sim::CInProcessServer> m_pServer;
    std::unique_ptr<CChannelInterface> m_pChannel;
    std::unique_ptr<CPowerMicro> m_pMicro;
    uint32_t m_Bus = 0;
    uint32_t m_Address = 0;
};

TEST_F(PowerMicroSimTest, EveryFamilyTakesTheImageFromRunningFirmwareAndFromItsBootLoader) {
    for (const CFamilyCase& family : FAMILIES) {
        for (bool bootLoader : {false, true}) {
            SCOPED_TRACE(std::string(family.family) + (family.actingAs ? std::string(" as ") + family.actingAs : "") +
                         (bootLoader ? ", boot loader" : ", running firmware"));
            Start(Controller(family, bootLoader));
            Attach(family);
            if (HasFatalFailure()) return;
            Configure();
            const std::vector<uint16_t> before = ConfigValues();
            const CImage image = MakeImage(2, 3, static_cast<uint8_t>(family.type));

            CTestLog log;
            EXPECT_EQ(Step::None, Update(image.text)) << log.Text();

            EXPECT_TRUE(Flash() == image.program);
            bool running = true;
            uint32_t major = 0, minor = 0;
            ASSERT_TRUE(m_pMicro->GetVersion(&running, &major, &minor));
            EXPECT_FALSE(running);
            EXPECT_EQ(2u, major);
            EXPECT_EQ(3u, minor);
            WithController([&](sim::CPowerController& controller) {
                EXPECT_EQ(image.records, controller.RecordsProgrammed());
                EXPECT_EQ(0x3C, controller.Flash().Byte(0x300000));
            });
            // From running firmware the settings come back; from the boot
            // loader there was nothing to save, so the defaults stay.
            if (!bootLoader) {
                EXPECT_EQ(before, ConfigValues());
            } else {
                EXPECT_NE(before, ConfigValues());
            }
            const sim::CProcessorState processor = m_pServer->Machine().Processor();
            EXPECT_FALSE(processor.halted);
            EXPECT_EQ(1u, processor.haltCount);
            EXPECT_EQ(1u, processor.resumeCount);
            EXPECT_EQ(1u, log.Count("CPowerMicro::HexWorker: All done!\n"));
        }
    }
}

TEST_F(PowerMicroSimTest, MissingRestoreShowsInTheSettings) {
    const CFamilyCase& beryl = FAMILIES[1];
    Start(Controller(beryl, false));
    Attach(beryl);
    Configure();
    const std::vector<uint16_t> before = ConfigValues();
    const CImage image = MakeImage(1, 4, 9);
    ASSERT_TRUE(m_pMicro->HaltDevice());
    ASSERT_TRUE(m_pMicro->SaveState());
    ASSERT_TRUE(m_pMicro->Unlock());
    ASSERT_TRUE(m_pMicro->FlashHex(image.text.data(), image.text.size()));
    ASSERT_TRUE(m_pMicro->Reset());
    EXPECT_NE(before, ConfigValues());
    ASSERT_TRUE(m_pMicro->RestoreState());
    EXPECT_EQ(before, ConfigValues());
    EXPECT_TRUE(m_pMicro->ResumeDevice());
}

// Each fault ends at its step with that step's log line, and the access is
// resumed all the same.
TEST_F(PowerMicroSimTest, ControllerFaultsEndAtTheirStep) {
    struct Case {
        const char* fault;
        json value;
        Step failed;
        const char* line;  // logged at least once
    } cases[] = {
        {"controllerNakAt", 4, Step::None, "I2C problem\n"},
        {"controllerBadChecksumAt", 2, Step::None, "Bad checksum"},
        {"controllerNakEvery", 3, Step::None, "CPowerMicro::WriteData: I2C problem\n"},
        {"controllerBadChecksumEvery", 4, Step::None, "Bad checksum"},
        {"programmingError", "3:2", Step::None, "CPowerMicro::WriteData: Error status = 03\n"},
        {"unlockNeverTakes", true, Step::Unlock, "CPowerMicro::Unlock: Failed\n"},
        {"programmingStuck", true, Step::Flash, "CPowerMicro::HexWorker: Upload failed (offset 0000)\n"},
        {"programmingError", "3", Step::Flash, "CPowerMicro::HexWorker: Upload failed (offset 0000)\n"},
        {"resetNoReturn", true, Step::Reset, "CPowerMicro::Reset: Failed\n"},
        {"controllerNakEvery", 1, Step::Version, "CPowerMicro::GetVersion: Can't read status register\n"},
    };
    const CFamilyCase& alder = FAMILIES[0];
    const CImage image = MakeImage(3, 1, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.value.dump());
        Start(Controller(alder, false));
        Attach(alder);
        if (HasFatalFailure()) return;
        Fault(c.fault, c.value);
        CTestLog log;
        EXPECT_EQ(StepName(c.failed), StepName(Update(image.text))) << log.Text();
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_FALSE(m_pServer->Machine().Processor().halted);
        // Faults the retries ride out leave no trace in the flash.
        if (c.failed == Step::None) {
            EXPECT_TRUE(Flash() == image.program);
        }
    }
}

// A power cut part-way leaves the controller in its boot loader with part of
// the image; a second run, after the server came back up, finds it there and
// completes the update without saving or restoring anything.
TEST_F(PowerMicroSimTest, PowerCutAfterARecordIsCompletedByTheNextRun) {
    const std::string state = m_Scratch.Native("state").string();
    const CFamilyCase& beryl = FAMILIES[1];
    const CImage image = MakeImage(4, 2, 1);
    Start(Controller(beryl, false), state);
    Attach(beryl);
    Fault("powerCutAfterRecord", 10);
    CTestLog first;
    EXPECT_EQ(Step::Flash, Update(image.text));
    // The tenth record went in as the power went; its status poll found
    // no controller.
    size_t tenth = 0;
    for (int record = 1; record < 10; ++record) tenth = image.text.find(':', tenth + 1);
    char offset[64];
    std::snprintf(offset, sizeof offset, "CPowerMicro::HexWorker: Upload failed (offset %04X)\n",
                  static_cast<unsigned>(tenth));
    EXPECT_TRUE(first.Contains("CPowerMicro::WriteData: Can't read status register\n"));
    EXPECT_TRUE(first.Contains(offset)) << first.Text();
    EXPECT_FALSE(m_pServer->Machine().Processor().halted);

    m_pMicro.reset();
    m_pChannel.reset();
    m_pServer.reset();
    SetChannelDriverForTesting(nullptr);
    m_pServer.reset(new sim::CInProcessServer(std::string(), state));
    ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    Attach(beryl);
    bool bootLoader = false;
    ASSERT_TRUE(m_pMicro->GetVersion(&bootLoader, nullptr, nullptr));
    EXPECT_TRUE(bootLoader);
    EXPECT_NE(image.program, Flash());

    CTestLog second;
    EXPECT_EQ(Step::None, Update(image.text)) << second.Text();
    EXPECT_FALSE(second.Contains("CPowerMicro::SaveState"));
    EXPECT_TRUE(second.Contains("CPowerMicro::Unlock: Already unlocked\n"));
    EXPECT_TRUE(Flash() == image.program);
    uint32_t major = 0, minor = 0;
    ASSERT_TRUE(m_pMicro->GetVersion(&bootLoader, &major, &minor));
    EXPECT_FALSE(bootLoader);
    EXPECT_EQ(4u, major);
    EXPECT_EQ(2u, minor);
}

// An image that SRecord's srec_cat wrote ends up in the flash exactly as
// srec_cat's own conversion to binary has it.
TEST_F(PowerMicroSimTest, SrecCatImageLandsInFlashUnchanged) {
    if (std::system("command -v srec_cat > /dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat is not installed";
    const std::string hex = m_Scratch.Native("image.hex").string();
    const std::string bin = m_Scratch.Native("image.bin").string();
    const std::string generate =
        "srec_cat -generate 0x0000 0x0FFE -repeat-string 'Kestrel power controller image ' "
        "-generate 0x0FFE 0x1000 -repeat-data 0x05 0x03 "
        "-generate 0x1800 0x2345 -repeat-data 0x00 0x11 0x22 0x33 0xEE "
        "-o '" +
        hex + "' -intel -Output_Block_Size 16 -disable=exec-start-address > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(generate.c_str()));
    const std::string convert =
        "srec_cat '" + hex + "' -intel -fill 0xFF 0 0x10000 -o '" + bin + "' -binary > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(convert.c_str()));
    std::ifstream hexFile(hex, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(hexFile)), std::istreambuf_iterator<char>());
    std::ifstream binFile(bin, std::ios::binary);
    const std::vector<char> expected((std::istreambuf_iterator<char>(binFile)), std::istreambuf_iterator<char>());
    ASSERT_EQ(0x10000u, expected.size());

    const CFamilyCase& dunlin = FAMILIES[4];
    Start(Controller(dunlin, false));
    Attach(dunlin);
    CTestLog log;
    ASSERT_EQ(Step::None, Update(text)) << log.Text();
    const Program flash = Flash();
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), expected.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    uint32_t major = 0, minor = 0;
    bool bootLoader = true;
    ASSERT_TRUE(m_pMicro->GetVersion(&bootLoader, &major, &minor));
    EXPECT_EQ(3u, major);
    EXPECT_EQ(5u, minor);
}

}  // namespace

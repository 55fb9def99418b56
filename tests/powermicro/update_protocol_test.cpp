// CPowerMicro's update steps against the fake controller: version, halting
// the management processor, saving and restoring the settings, unlock,
// record upload and reset, with their pauses in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "channel/smif.h"
#include "powermicro/hex_text.h"
#include "powermicro/power_micro_fixture.h"
#include "powermicro/saved_registers.h"
#include "support/test_log.h"

namespace {

using Trace = std::vector<std::string>;

class UpdateProtocolTest : public CPowerMicroTest {};

// The cases show how the status word splits. 0x2300 gives 2.3 and 0xF700 gives 15.7, so the major
// version comes from bits 15 to 12 and the minor from bits 11 to 8. 0x0008 sets the boot loader
// flag. 0x12F7 sets every low bit except bit 3 and still reports no boot loader.
TEST_F(UpdateProtocolTest, VersionAndBootLoaderComeFromTheStatusRegister) {
    struct Case {
        uint16_t status;
        bool bootLoader;
        uint32_t major;
        uint32_t minor;
        const char* log;
    } cases[] = {
        {0x2300, false, 2, 3,
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\nCPowerMicro::GetVersion: Version = 2.3\n"},
        {0xF700, false, 15, 7,
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\nCPowerMicro::GetVersion: Version = 15.7\n"},
        {0x0008, true, 0, 0,
         "CPowerMicro::GetVersion: BootLoaderRunning = TRUE\nCPowerMicro::GetVersion: Version = 0.0\n"},
        {0x12F7, false, 1, 2,
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\nCPowerMicro::GetVersion: Version = 1.2\n"},
    };
    // Settle runs once for all cases; each case rewrites only the status register before calling
    // GetVersion.
    Settle(PWRMICRO_TYPE_ALDER);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = c.status;
        // Each output starts at a value the call must overwrite: the opposite flag, and 99 for
        // both version parts.
        bool bootLoader = !c.bootLoader;
        uint32_t major = 99, minor = 99;
        CTestLog log;
        EXPECT_TRUE(Micro().GetVersion(&bootLoader, &major, &minor));
        EXPECT_EQ(bootLoader, c.bootLoader);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        // The first logged line is the status register read, as the next test shows. Only the text
        // after the first newline is compared.
        EXPECT_EQ(MicroLines(log.Text()).substr(MicroLines(log.Text()).find('\n') + 1), c.log);
    }
}

// With null version pointers the call still reports the boot loader flag. It logs no Version line,
// although 0x2308 would read as 2.3.
TEST_F(UpdateProtocolTest, VersionWithoutItsOutputsLogsOnlyTheBootLoader) {
    Settle(PWRMICRO_TYPE_ALDER);
    m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x2308;
    bool bootLoader = false;
    CTestLog log;
    EXPECT_TRUE(Micro().GetVersion(&bootLoader, nullptr, nullptr));
    EXPECT_TRUE(bootLoader);
    EXPECT_EQ(log.Text(),
              "CPowerMicro::ReadRegister: 00 = 2308\n"
              "CPowerMicro::GetVersion: BootLoaderRunning = TRUE\n");
}

TEST_F(UpdateProtocolTest, VersionFailsWhenTheStatusCannotBeRead) {
    Settle(PWRMICRO_TYPE_ALDER);
    // Every bus transaction from the first one fails with a NAK, fifteen times in a row. That is
    // enough for the status read to give up.
    FaultsAfter(0, Fault::Nak, 15);
    uint32_t major = 99, minor = 99;
    bool bootLoader = true;
    CTestLog log;
    EXPECT_FALSE(Micro().GetVersion(&bootLoader, &major, &minor));
    // On failure the outputs keep their starting values, and no boot loader line is logged.
    EXPECT_EQ(major, 99u);
    EXPECT_TRUE(
        log.Contains("CPowerMicro::ReadRegister: 00 - Failed\n"
                     "CPowerMicro::GetVersion: Can't read status register\n"));
    EXPECT_FALSE(log.Contains("BootLoaderRunning"));
}

TEST_F(UpdateProtocolTest, HaltAndResumeGoToTheManagementProcessor) {
    // Counts and sleeps are measured from what the fixture has already used, so only these two
    // calls are counted.
    const size_t sent = m_Fake.CountSent(SMIFCMD_DEVICE_CONTROL_EX);
    const uint64_t mark = m_Clock.TotalSlept();
    CTestLog log;
    EXPECT_TRUE(Micro().HaltDevice());
    EXPECT_TRUE(Micro().ResumeDevice());
    EXPECT_EQ(m_Fake.CountSent(SMIFCMD_DEVICE_CONTROL_EX), sent + 2);
    // Halting and resuming together pause 5000 ms of virtual time.
    EXPECT_EQ(SleptSince(mark), 5000u);
    EXPECT_EQ(log.Text(), "CPowerMicro::HaltDevice()\nCPowerMicro::ResumeDevice()\n");

    // Once the fake stops answering, both calls return false.
    m_Fake.m_Silent = true;
    EXPECT_FALSE(Micro().HaltDevice());
    EXPECT_FALSE(Micro().ResumeDevice());
}

// Distinct values in every register, so each saved word can be told apart.
void FillRegisters(CFakePowerMicro& device) {
    // r * 0x11 differs for every r from 0 to 255, and the largest value, 0xA000 + 0x10EF = 0xB0EF,
    // still fits in 16 bits. Register 0x16 gets 0xA176, whose bit 0 is clear.
    for (int r = 0; r < 256; ++r) device.m_Registers[r] = static_cast<uint16_t>(0xA000 + r * 0x11);
}

Trace Reads(const CSavedRegister* list) {
    Trace trace;
    // A null list gives an empty trace. Otherwise entries are taken until the one whose register
    // is -1, which ends the list.
    for (; list != nullptr && list->m_Register != -1; ++list) {
        char line[16];
        // Formatted like the fake's own trace, for example "R 1E", so the two compare string for
        // string.
        std::snprintf(line, sizeof line, "R %02X", static_cast<unsigned>(list->m_Register));
        trace.push_back(line);
    }
    return trace;
}

// a is taken by value, so it can be extended and returned without changing the caller's trace.
Trace Join(Trace a, const Trace& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The word counts follow from the lists. The Alder layout has 28 registers and Beryl 5; the Cinder
// extra adds 4 (32 - 28, 9 - 5) and the Dunlin extra 6 (34 - 28, 11 - 5). Cinder's extra list is
// read after its base layout, while Dunlin's is read before it, although the log names the base
// set first in both cases.
TEST_F(UpdateProtocolTest, SettingsAreSavedAndRestoredInListOrder) {
    struct Case {
        const char* what;
        uint32_t type;
        uint16_t flags;
        const CSavedRegister* first;
        const CSavedRegister* second;
        size_t words;
        const char* log;
    } cases[] = {
        {"Alder", 1, 0, SAVED_REGISTERS_ALDER, nullptr, 28, "CPowerMicro::SaveState: Alder register set\n"},
        {"Beryl", 2, 0, SAVED_REGISTERS_BERYL, nullptr, 5, "CPowerMicro::SaveState: Beryl register set\n"},
        {"Cinder acting as Alder", 3, 0x40, SAVED_REGISTERS_ALDER, SAVED_REGISTERS_CINDER_EXTRA, 32,
         "CPowerMicro::SaveState: Alder register set\nCPowerMicro::SaveState: Adding Cinder register set\n"},
        {"Cinder acting as Beryl", 3, 0x80, SAVED_REGISTERS_BERYL, SAVED_REGISTERS_CINDER_EXTRA, 9,
         "CPowerMicro::SaveState: Beryl register set\nCPowerMicro::SaveState: Adding Cinder register set\n"},
        {"Dunlin acting as Alder", 4, 0x40, SAVED_REGISTERS_DUNLIN_EXTRA, SAVED_REGISTERS_ALDER, 34,
         "CPowerMicro::SaveState: Alder register set\nCPowerMicro::SaveState: Adding Dunlin register set\n"},
        {"Dunlin acting as Beryl", 4, 0x80, SAVED_REGISTERS_DUNLIN_EXTRA, SAVED_REGISTERS_BERYL, 11,
         "CPowerMicro::SaveState: Beryl register set\nCPowerMicro::SaveState: Adding Dunlin register set\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For types 3 and 4 the flags 0x40 and 0x80 select the Alder or the Beryl layout, as the
        // case names show.
        Settle(c.type, c.flags);
        FillRegisters(m_Device);
        // A copy of every register before the save: the values RestoreState must bring back.
        const auto before = m_Device.m_Registers;

        CTestLog saveLog;
        ASSERT_TRUE(Micro().SaveState());
        const Trace reads = Join(Reads(c.first), Reads(c.second));
        EXPECT_EQ(reads.size(), c.words);
        // SaveState reads exactly the listed registers, in list order, and writes none of them.
        EXPECT_EQ(m_Device.Trace(), reads);
        // Only the start of the log is compared, up to the length of the expected text.
        EXPECT_EQ(MicroLines(saveLog.Text()).substr(0, std::strlen(c.log)), c.log);

        // The update puts the settings back to the controller's defaults.
        for (const Trace::value_type& read : reads) {
            // The register number is parsed back out of "R XX" and the register zeroed, as if the
            // update had reset the controller.
            m_Device.m_Registers[std::stoul(read.substr(2), nullptr, 16)] = 0;
        }
        // Register 0x16 is set to all ones except bit 0, so the restored value shows which bits
        // come from the controller and which from the save.
        m_Device.m_Registers[0x16] = 0xFFFE;
        // Clearing the trace leaves only RestoreState's own accesses for the comparison below.
        m_Device.m_Trace.clear();

        CTestLog restoreLog;
        ASSERT_TRUE(Micro().RestoreState());
        // 28 characters is exactly the line "CPowerMicro::RestoreState()\n".
        EXPECT_EQ(MicroLines(restoreLog.Text()).substr(0, 28), "CPowerMicro::RestoreState()\n");
        Trace writes;
        for (const Trace::value_type& read : reads) {
            const unsigned reg = std::stoul(read.substr(2), nullptr, 16);
            if (reg == 0x16) writes.push_back("R 16");  // only its enable bit was saved
            char line[16];
            // For 0x16 the expected write keeps the controller's 0xFFFE and takes only bit 0 from
            // the save. FillRegisters gave it 0xA176, bit 0 clear, so 0xFFFE is written back as it
            // stands. Every other register gets its saved word.
            const uint16_t value = reg == 0x16 ? static_cast<uint16_t>(0xFFFE | (before[reg] & 1)) : before[reg];
            std::snprintf(line, sizeof line, "W %02X=%04X", reg, static_cast<unsigned>(value));
            writes.push_back(line);
            EXPECT_EQ(m_Device.m_Registers[reg], value) << read;
        }
        // The writes come in the same order as the reads of the save, with the extra read of 0x16
        // just before its write.
        EXPECT_EQ(m_Device.Trace(), writes);
    }
}

// Register 0x16 of the Alder layout: all but bit 0 stay as the controller
// holds them after the update.
TEST_F(UpdateProtocolTest, MaskedRegisterKeepsTheControllersOtherBits) {
    struct Case {
        uint16_t saved;
        uint16_t current;
        uint16_t restored;
    } cases[] = {
        {0x0001, 0x0080, 0x0081},
        {0xFFFE, 0x0081, 0x0080},
        {0x1235, 0xF0F0, 0xF0F1},
        {0x0000, 0xFFFF, 0xFFFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // Dunlin with flags 0x40 uses the Alder layout, which holds register 0x16.
        Settle(PWRMICRO_TYPE_DUNLIN, 0x40);
        m_Device.m_Registers[0x16] = c.saved;
        ASSERT_TRUE(Micro().SaveState());
        m_Device.m_Registers[0x16] = c.current;
        m_Device.m_Trace.clear();
        ASSERT_TRUE(Micro().RestoreState());
        EXPECT_EQ(m_Device.m_Registers[0x16], c.restored);
        // During the restore, the masked register is read exactly once, for the merge.
        EXPECT_EQ(m_Device.Count("R 16"), 1u);
    }
}

TEST_F(UpdateProtocolTest, SaveStateNeedsARegisterLayout) {
    // A new CPowerMicro on the same channel replaces the fixture's object.
    m_pPowerMicro.reset(new CPowerMicro(Channel()));
    m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
    // With only the type set, SaveState knows no list for register set 3. It fails before any bus
    // access, as the empty trace confirms.
    ASSERT_TRUE(Micro().SetControllerType(PWRMICRO_TYPE_CINDER));
    ASSERT_EQ(Micro().GetRegisterSet(), 3u);
    m_Device.m_Trace.clear();
    CTestLog log;
    EXPECT_FALSE(Micro().SaveState());
    EXPECT_EQ(log.Text(), "CPowerMicro::SaveState: Unknown register set\n");
    EXPECT_TRUE(m_Device.m_Trace.empty());
}

// After a save that did not finish, nothing half-read is written back.
TEST_F(UpdateProtocolTest, FailedSaveLeavesNothingToRestore) {
    struct Case {
        const char* what;
        size_t good;
        const char* message;
    } cases[] = {
        {"first register", 0, "CPowerMicro::SaveRegisters: Can't save register 02\n"},
        {"in the second list", 6 + 2, "CPowerMicro::SaveRegisters: Can't save register 1E\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(PWRMICRO_TYPE_DUNLIN, 0x40);
        // good counts the clean transactions before the faults. With 0, the first Dunlin register,
        // 02, fails. With 6 + 2, the six Dunlin registers and two of the Alder layout pass, and
        // the third Alder register, 1E, fails.
        FaultsAfter(c.good, Fault::Nak, 15);
        CTestLog log;
        EXPECT_FALSE(Micro().SaveState());
        EXPECT_TRUE(log.Contains(c.message));
        // The failing read is tried 15 times, and the save reads nothing after it.
        EXPECT_EQ(m_Device.m_Trace.size(), c.good + 15);
        m_Device.m_Trace.clear();
        CTestLog restoreLog;
        // RestoreState then fails with its own message and makes no bus access at all.
        EXPECT_FALSE(Micro().RestoreState());
        EXPECT_EQ(restoreLog.Text(), "CPowerMicro::RestoreState()\nCPowerMicro::RestoreState: Nothing saved\n");
        EXPECT_TRUE(m_Device.m_Trace.empty());
    }
    // A new object that never saved cannot restore either.
    m_pPowerMicro.reset(new CPowerMicro(Channel()));
    EXPECT_FALSE(Micro().RestoreState());
}

TEST_F(UpdateProtocolTest, RestoreStopsAtTheFirstRegisterItCannotRestore) {
    struct Case {
        const char* what;
        size_t good;
        size_t transactions;
        const char* message;
    } cases[] = {
        // Dunlin's six go first, then register 0x16 is read before its write.
        {"read of the masked register", 6, 6 + 15, "CPowerMicro::RestoreRegisters: Can't read register 16\n"},
        {"write of the masked register", 7, 7 + 15, "CPowerMicro::RestoreRegisters: Can't restore register 16\n"},
        {"write of a Dunlin register", 2, 2 + 15, "CPowerMicro::RestoreRegisters: Can't restore register 6E\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(PWRMICRO_TYPE_DUNLIN, 0x40);
        // Each case first makes a complete save, so only the restore meets the faults.
        ASSERT_TRUE(Micro().SaveState());
        m_Device.m_Trace.clear();
        // Checksum faults start at transaction good. With 2, two Dunlin writes pass and the third,
        // to 6E, fails.
        FaultsAfter(c.good, Fault::BadChecksum, 15);
        CTestLog log;
        EXPECT_FALSE(Micro().RestoreState());
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
        // The failing access is tried 15 times, and nothing after it is attempted.
        EXPECT_EQ(m_Device.m_Trace.size(), c.transactions);
    }
}

// Unlock: the status word before the passes, then what the polls see.
class UnlockTest : public UpdateProtocolTest {
protected:
    // Every Unlock test starts from an Alder controller running firmware 2.3 (status 0x2300, no
    // boot loader). Register 0x16 holds 0x0001, the value the cases below treat as updates
    // disabled.
    void SetUp() override {
        Settle(PWRMICRO_TYPE_ALDER);
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x2300;
        m_Device.m_Registers[0x16] = 0x0001;
    }
};

// A controller already in its boot loader needs only one status read. Unlock returns true at once
// without sleeping.
TEST_F(UnlockTest, ControllerInItsBootLoaderIsLeftAlone) {
    m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
    const uint64_t mark = m_Clock.TotalSlept();
    CTestLog log;
    EXPECT_TRUE(Micro().Unlock());
    EXPECT_EQ(m_Device.Trace(), Trace{"R 00"});
    EXPECT_EQ(SleptSince(mark), 0u);
    EXPECT_EQ(log.Text(),
              "CPowerMicro::Unlock()\n"
              "CPowerMicro::ReadRegister: 00 = 0008\n"
              "CPowerMicro::Unlock: Already unlocked\n");
}

TEST_F(UnlockTest, NoKeyholeRegisterNoUnlock) {
    // A new object whose controller type was never set has no keyhole register, so Unlock fails
    // right after reading the status.
    m_pPowerMicro.reset(new CPowerMicro(Channel()));
    m_Device.m_Trace.clear();
    CTestLog log;
    EXPECT_FALSE(Micro().Unlock());
    EXPECT_EQ(m_Device.Trace(), Trace{"R 00"});
    EXPECT_EQ(MicroLines(log.Text()),
              "CPowerMicro::Unlock()\n"
              "CPowerMicro::ReadRegister: 00 = 2300\n"
              "CPowerMicro::Unlock: Keyhole register not defined\n");
}

TEST_F(UnlockTest, UnreadableStatusEndsUnlockAtOnce) {
    // The status read fails all 15 attempts, and Unlock stops without touching any other register.
    FaultsAfter(0, Fault::Nak, 15);
    CTestLog log;
    EXPECT_FALSE(Micro().Unlock());
    EXPECT_EQ(m_Device.m_Trace.size(), 15u);
    EXPECT_TRUE(
        log.Contains("CPowerMicro::ReadRegister: 00 - Failed\nCPowerMicro::Unlock: Can't read status register\n"));
}

// The control register is 0x16 on Alder and 0x18 on Beryl; the keyhole is 0x5C and 0x36. Bit
// 0x0080 is ORed in only when it is clear: 0x0001 becomes 0x0081 and 0x1200 becomes 0x1280, while
// 0x0080 needs no write. The same key word goes to the keyhole in every case.
TEST_F(UnlockTest, EnablesUpdatesWritesTheKeyholeAndPollsUntilTheBootLoaderRuns) {
    struct Case {
        const char* what;
        uint32_t type;
        uint16_t control;
        Trace trace;
    } cases[] = {
        {"Alder, updates disabled",
         PWRMICRO_TYPE_ALDER,
         0x0001,
         {"R 00", "R 16", "W 16=0081", "W 5C=4D2B", "R 00", "R 00", "R 00"}},
        {"Alder, updates enabled", PWRMICRO_TYPE_ALDER, 0x0080, {"R 00", "R 16", "W 5C=4D2B", "R 00", "R 00", "R 00"}},
        {"Beryl", PWRMICRO_TYPE_BERYL, 0x1200, {"R 00", "R 18", "W 18=1280", "W 36=4D2B", "R 00", "R 00", "R 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(c.type);
        // Both control registers get the case value, so one field serves either layout.
        m_Device.m_Registers[0x16] = c.control;
        m_Device.m_Registers[0x18] = c.control;
        // The first answer is the status read before the pass. The next two keep the polls
        // waiting, and 0x0008 ends them.
        m_Device.m_StatusAnswers = {0x2300, 0x2300, 0x2300, 0x0008};
        const uint64_t mark = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_TRUE(Micro().Unlock());
        EXPECT_EQ(m_Device.Trace(), c.trace);
        // 2000 ms pass after the keyhole write, then 500 ms for each of the three polls.
        EXPECT_EQ(SleptSince(mark), 2000u + 3 * 500u);
        const std::string lines = MicroLines(log.Text());
        EXPECT_NE(lines.find("CPowerMicro::ReadRegister: 00 = 2300\n"
                             "CPowerMicro::Unlock: Not in update state\n"
                             "CPowerMicro::ReadRegister: 00 = 2300\n"
                             "CPowerMicro::Unlock: Not in update state\n"
                             "CPowerMicro::ReadRegister: 00 = 0008\n"
                             "CPowerMicro::Unlock: Ready for update\n"),
                  std::string::npos)
            << lines;
    }
}

TEST_F(UnlockTest, GivesUpAfterTwoPassesOfTwentySeconds) {
    // The whole seconds of the tick count decide, so where within a second
    // the wait starts changes the number of polls; a tick count wrapping in
    // the middle must not end a pass early.
    struct Case {
        const char* what;
        uint32_t startTick;  // 0: a whole second
        size_t firstPolls;
        size_t secondPolls;
    } cases[] = {
        {"on a whole second", 0, 42, 42},
        {"700 ms into a second", 700, 41, 42},
        {"tick count wraps", 4294960000u, 42, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs again, so every case starts from the same controller state.
        SetUp();
        // Start ticks below one second are offsets into a whole second, set by AlignClock. Larger
        // ones move the clock straight to that tick, here 7296 ms before the 32-bit count wraps.
        if (c.startTick == 0 || c.startTick < 1000) {
            AlignClock(c.startTick);
        } else {
            m_Clock.Advance(c.startTick - m_Clock.GetTickCount());
        }
        const uint64_t mark = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_FALSE(Micro().Unlock());
        Trace expected = {"R 00", "R 16", "W 16=0081", "W 5C=4D2B"};
        // First pass: the full enable and keyhole sequence, then the polls that fit.
        expected.insert(expected.end(), c.firstPolls, "R 00");
        expected.insert(expected.end(), {"R 16", "W 5C=4D2B"});  // enabled by the first pass
        expected.insert(expected.end(), c.secondPolls, "R 00");
        EXPECT_EQ(m_Device.Trace(), expected);
        // Each pass sleeps 2000 ms after its keyhole write and 500 ms per poll. Starting on a
        // whole second, that is 2 * 2000 + 84 * 500 = 46000 ms.
        EXPECT_EQ(SleptSince(mark), 2 * 2000u + (c.firstPolls + c.secondPolls) * 500u);
        // Each poll of both passes logs one "Not in update state" line.
        EXPECT_EQ(log.Count("CPowerMicro::Unlock: Not in update state\n"), c.firstPolls + c.secondPolls);
        const std::string tail = "CPowerMicro::Unlock: Not in update state\nCPowerMicro::Unlock: Failed\n";
        const std::string lines = MicroLines(log.Text());
        // The log ends with the last poll's line, followed by Failed.
        EXPECT_EQ(lines.substr(lines.size() - tail.size()), tail);
    }
}

TEST_F(UnlockTest, FailedStatusPollIsPassedOverSilently) {
    m_Device.m_StatusAnswers = {0x2300, 0x0008};
    // The first four transactions succeed: the status read, the control read and write, and the
    // keyhole write. Then the first poll fails all 15 attempts.
    FaultsAfter(4, Fault::Nak, 15);
    const uint64_t mark = m_Clock.TotalSlept();
    CTestLog log;
    EXPECT_TRUE(Micro().Unlock());
    EXPECT_EQ(m_Device.m_Trace.size(), 4u + 15u + 1u);
    // The failed poll costs its 500 ms plus 50 ms for each failed attempt, 750 ms in all. The next
    // poll then reads 0x0008.
    EXPECT_EQ(SleptSince(mark), 2000u + 500u + 15 * 50u + 500u);
    // The failed poll logs no "Not in update state" and does not end the pass.
    EXPECT_EQ(log.Count("Not in update state"), 0u);
    EXPECT_TRUE(
        log.Contains("CPowerMicro::ReadRegister: 00 - Failed\n"
                     "CPowerMicro::ReadRegister: 00 = 0008\n"
                     "CPowerMicro::Unlock: Ready for update\n"));
}

// Each failing access is tried 15 times and then passed over. A failed control read also skips the
// control write. After any of these failures the keyhole is still written and the polls still run,
// so Unlock returns true.
TEST_F(UnlockTest, FailedControlOrKeyholeAccessDoesNotEndThePass) {
    struct Case {
        const char* what;
        uint16_t control;
        size_t good;
        Fault fault;
        Trace trace;
        const char* message;
    } cases[] = {
        // clang-format off
        {"control read", 0x0001, 1, Fault::Nak, {"R 00", "R 16", "W 5C=4D2B", "R 00"},
         "CPowerMicro::ReadRegister: 16 - Failed\n"
         "CPowerMicro::Unlock: Can't read PWRMICRO_REG_CONTROL_REGISTER\n"
         "CPowerMicro::WriteRegister: 5C = 4D2B\n"},
        {"control write", 0x0001, 2, Fault::BadChecksum, {"R 00", "R 16", "W 16=0081", "W 5C=4D2B", "R 00"},
         "CPowerMicro::WriteRegister: 16 = 0081 - Failed\n"
         "CPowerMicro::Unlock: Can't write PWRMICRO_REG_CONTROL_REGISTER\n"
         "CPowerMicro::WriteRegister: 5C = 4D2B\n"},
        {"keyhole write", 0x0080, 2, Fault::Nak, {"R 00", "R 16", "W 5C=4D2B", "R 00"},
         "CPowerMicro::WriteRegister: 5C = 4D2B - Failed\n"
         "CPowerMicro::Unlock: Can't write keyhole register\n"
         "CPowerMicro::ReadRegister: 00 = 0008\n"
         "CPowerMicro::Unlock: Ready for update\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        m_Device.m_Registers[0x16] = c.control;
        m_Device.m_StatusAnswers = {0x2300, 0x0008};
        FaultsAfter(c.good, c.fault, 15);
        CTestLog log;
        EXPECT_TRUE(Micro().Unlock());
        // Repeated attempts of one access show once.
        Trace trace = m_Device.Trace();
        // std::unique folds each run of identical retried accesses into one entry.
        trace.erase(std::unique(trace.begin(), trace.end()), trace.end());
        EXPECT_EQ(trace, c.trace);
        EXPECT_TRUE(log.Contains(c.message)) << log.Text();
    }
}

// The WriteData lines alone.
std::string WriteDataLines(const std::string& log) {
    std::string kept;
    // The log is split at each newline, keeping only lines that start with
    // "CPowerMicro::WriteData"; rfind from position 0 is a starts-with test.
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end - at + 1);
        if (line.rfind("CPowerMicro::WriteData", 0) == 0) kept += line;
        at = end + 1;
    }
    return kept;
}

// Once bit 3 is set, the status answers read by their low three bits. 0x0008 is done, 0x000F gives
// 7 (the busy code), 0x000B error 3, 0x000C error 4 and 0x0009 error 1, as the expected log lines
// show.
TEST_F(UpdateProtocolTest, WriteDataPollsTheProgrammingStatusAndResendsOnlyAfterErrors) {
    // Seven bytes give the "0007 bytes" line, and the fake traces the record as the text
    // ":02001000ABCD76".
    const std::vector<uint8_t> record = {0x02, 0x00, 0x10, 0x00, 0xAB, 0xCD, 0x76};
    const std::string sent = "D :02001000ABCD76";
    const std::string header = "CPowerMicro::WriteData: 0007 bytes\n";
    const std::string busy = "CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS\n";
    const std::string failed = "CPowerMicro::WriteData: Failed\n";
    const std::string i2c = "CPowerMicro::WriteData: I2C problem\n";
    // Returns values repeated count times, end to end.
    auto times = [](std::vector<uint16_t> values, size_t count) {
        std::vector<uint16_t> all;
        for (size_t i = 0; i < count; ++i) all.insert(all.end(), values.begin(), values.end());
        return all;
    };
    // Each status read costs 100 ms and each failed send 50 ms: five busy answers then done are 6
    // reads and 600 ms, and one I2C failure is 50 + 100 = 150 ms. A busy controller is polled up
    // to six times without a resend, and WriteData then returns 7. An error status resends the
    // record, up to 15 times on Alder and 100 on Beryl, before 0xFFFF.
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint16_t> status;
        size_t goodBeforeFaults;
        size_t faults;
        uint16_t result;
        size_t records;
        size_t statusReads;
        uint64_t slept;
        std::string log;
    } cases[] = {
        // clang-format off
        {"done at once", 1, {0x0008}, 0, 0, 0, 1, 1, 100, header},
        {"five busy answers", 1, {0x000F, 0x000F, 0x000F, 0x000F, 0x000F, 0x0008}, 0, 0, 0, 1, 6, 600,
         header + Repeat(busy, 5)},
        {"six busy answers", 1, times({0x000F}, 6), 0, 0, 7, 1, 6, 600, header + Repeat(busy, 6) + failed},
        {"error 3, then done", 1, {0x000B, 0x0008}, 0, 0, 0, 2, 2, 200,
         header + "CPowerMicro::WriteData: Error status = 03\n"},
        {"busy, error 4, done", 1, {0x000F, 0x000C, 0x0008}, 0, 0, 0, 2, 3, 300,
         header + busy + "CPowerMicro::WriteData: Error status = 04\n"},
        {"error every time", 1, times({0x000B}, 15), 0, 0, 0xFFFF, 15, 15, 1500,
         header + Repeat("CPowerMicro::WriteData: Error status = 03\n", 15) + failed},
        {"error every time, Beryl", 2, times({0x0009}, 100), 0, 0, 0xFFFF, 100, 100, 10000,
         header + Repeat("CPowerMicro::WriteData: Error status = 01\n", 100) + failed},
        {"I2C problem once", 1, {0x0008}, 0, 1, 0, 2, 1, 150, header + i2c},
        {"I2C problem every time", 1, {}, 0, 15, 0xFFFF, 15, 0, 750, header + Repeat(i2c, 15) + failed},
        {"status unreadable", 1, {}, 1, 15, 0xFFFF, 1, 15, 100 + 750,
         header + "CPowerMicro::WriteData: Can't read status register\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(c.type);
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
        m_Device.m_StatusAnswers.assign(c.status.begin(), c.status.end());
        // goodBeforeFaults 1 lets the record through, so in that case only the status read fails.
        // WriteData returns 0xFFFF after its 15 attempts and does not resend.
        FaultsAfter(c.goodBeforeFaults, Fault::Nak, c.faults);
        const uint64_t mark = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_EQ(Micro().WriteData(record.data(), static_cast<uint32_t>(record.size())), c.result);
        EXPECT_EQ(m_Device.Count(sent), c.records);
        EXPECT_EQ(m_Device.Count("R 00"), c.statusReads);
        EXPECT_EQ(SleptSince(mark), c.slept);
        EXPECT_EQ(WriteDataLines(log.Text()), c.log);
        // Every scripted answer is used up, so no case stops before its last scripted status.
        EXPECT_TRUE(m_Device.m_StatusAnswers.empty());
    }
}

// Reset does nothing when the first status read shows the firmware running (0x2300). Otherwise it
// sends the end record, waits 2000 ms and polls every 500 ms until the status leaves the boot
// loader. With 0x2400 after three polls, that is 2000 + 3 * 500 ms.
TEST_F(UpdateProtocolTest, ResetSendsTheEndRecordAndWaitsForTheFirmware) {
    const std::string packet = "D :00000001FF";
    const std::string sending = "CPowerMicro::Reset: Sending reset packet\n";
    const std::string i2c = "CPowerMicro::Reset: I2C problem\n";
    struct Case {
        const char* what;
        uint32_t type;
        std::vector<uint16_t> status;  // the rest read 0x0008
        size_t goodBeforeFaults;
        size_t faults;
        bool result;
        size_t packets;
        size_t statusReads;
        uint64_t slept;
        std::string log;
    } cases[] = {
        // clang-format off
        {"running its firmware", 1, {0x2300}, 0, 0, true, 0, 1, 0, "CPowerMicro::Reset: Not needed\n"},
        {"back after three polls", 1, {0x0008, 0x0008, 0x0008, 0x2400}, 0, 0, true, 1, 4, 2000 + 1500,
         sending + "CPowerMicro::Reset: Completed\n"},
        {"packet fails twice", 1, {0x0008, 0x2400}, 1, 2, true, 3, 2, 100 + 2000 + 500,
         Repeat(sending + i2c, 2) + sending + "CPowerMicro::Reset: Completed\n"},
        {"packet goes on the 16th send", 1, {0x0008, 0x2400}, 1, 15, true, 16, 2, 750 + 2000 + 500,
         Repeat(sending + i2c, 15) + sending + "CPowerMicro::Reset: Completed\n"},
        {"packet fails 16 times", 1, {0x0008}, 1, 16, false, 16, 1, 750,
         Repeat(sending + i2c, 16) + "CPowerMicro::Reset: Reset packet failed\n"},
        {"packet fails 101 times, Beryl", 2, {0x0008}, 1, 101, false, 101, 1, 5000,
         Repeat(sending + i2c, 101) + "CPowerMicro::Reset: Reset packet failed\n"},
        {"stays in its boot loader", 1, {}, 0, 0, false, 1, 21, 2000 + 20 * 500,
         sending + "CPowerMicro::Reset: Failed\n"},
        {"status unreadable while waiting", 1, {0x0008}, 2, 15, false, 1, 16, 2000 + 500 + 750,
         sending + "CPowerMicro::Reset: Can't read status register\n"},
        {"status unreadable at first", 1, {}, 0, 15, false, 0, 15, 750, "CPowerMicro::Reset: Can't read status register\n"},
        // clang-format on
    };
    // A controller that stays in its boot loader gets 20 polls before Failed: 21 status reads with
    // the first, and 2000 + 20 * 500 ms.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(c.type);
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
        m_Device.m_StatusAnswers.assign(c.status.begin(), c.status.end());
        // Each retry after a failed send waits 50 ms. Sixteen failures on Alder take 750 ms, 101
        // on Beryl 5000 ms. With 2 good transactions (the first read and the packet), the first
        // poll is the read that fails 15 times.
        FaultsAfter(c.goodBeforeFaults, Fault::Nak, c.faults);
        const uint64_t mark = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_EQ(Micro().Reset(), c.result);
        EXPECT_EQ(m_Device.Count(packet), c.packets);
        EXPECT_EQ(m_Device.Count("R 00"), c.statusReads);
        EXPECT_EQ(SleptSince(mark), c.slept);
        const std::string lines = MicroLines(log.Text());
        // In every case Reset logs its header first; only the step lines after it are compared.
        EXPECT_EQ(lines.rfind("CPowerMicro::Reset()\n", 0), 0u) << lines;
        std::string steps;
        // Only lines starting with "CPowerMicro::Reset: " are kept, which leaves out the "Reset()"
        // header.
        for (size_t at = 0; at < lines.size();) {
            const size_t end = lines.find('\n', at);
            const std::string line = lines.substr(at, end - at + 1);
            if (line.rfind("CPowerMicro::Reset: ", 0) == 0) steps += line;
            at = end + 1;
        }
        EXPECT_EQ(steps, c.log);
    }
}

// Slow status reads: the twenty seconds run out before the twenty polls.
TEST_F(UpdateProtocolTest, ResetStopsWaitingAfterTwentySeconds) {
    Settle(PWRMICRO_TYPE_ALDER);
    m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
    m_Device.m_Faults.assign(2, Fault::None);  // the first status read, the packet
    for (int poll = 0; poll < 20; ++poll) {
        // Each poll fails 14 times with a bad checksum and succeeds on its fifteenth attempt.
        // Every poll still reads 0x0008 and costs 500 + 14 * 50 = 1200 ms.
        m_Device.m_Faults.insert(m_Device.m_Faults.end(), 14, Fault::BadChecksum);
        m_Device.m_Faults.push_back(Fault::None);
    }
    // The wait starts on a whole second, since the Unlock cases show that the offset within a
    // second changes the count.
    AlignClock(0);
    CTestLog log;
    EXPECT_FALSE(Micro().Reset());
    // Each poll takes 500 + 14 * 50 ms: the one starting 21.6 s after the
    // wait began is not made.
    EXPECT_EQ(m_Device.m_Trace.size(), 2u + 18 * 15);
    EXPECT_TRUE(log.Contains("CPowerMicro::Reset: Failed\n"));
}

// Each record is sent once, in file order, and followed by one status read. The end record is
// never sent. CRLF line ends are accepted, and the raw record text passes through unchanged.
TEST_F(UpdateProtocolTest, FlashHexUploadsEveryRecordButTheEndInFileOrder) {
    const std::vector<std::string> records = {
        Line({0x02, 0x00, 0x00, 0x04, 0x00, 0x00}), Line({0x04, 0x00, 0x10, 0x00, 1, 2, 3, 4}), ":020000040030CA",
        Line({0x02, 0xFF, 0xF0, 0x00, 0xAA, 0xBB}), Line({0x00, 0x12, 0x34, 0x00})};
    std::string image;
    Trace expected;
    for (const std::string& record : records) {
        image += record + "\r\n";
        expected.insert(expected.end(), {"D " + record, "R 00"});
    }
    // The end record closes the image without being uploaded.
    image += ":00000001FF\r\n";
    Settle(PWRMICRO_TYPE_ALDER);
    m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = 0x0008;
    CTestLog log;
    EXPECT_TRUE(Micro().FlashHex(image.data(), image.size()));
    EXPECT_EQ(m_Device.Trace(), expected);
    const std::string lines = MicroLines(log.Text());
    // The log starts with the FlashHex header and the first record's seven-byte WriteData.
    EXPECT_EQ(lines.rfind("CPowerMicro::FlashHex()\nCPowerMicro::WriteData: 0007 bytes\n", 0), 0u) << lines;
    const std::string done = "CPowerMicro::HexWorker: All done!\n";
    // A complete upload ends the log with "All done!".
    EXPECT_EQ(lines.substr(lines.size() - done.size()), done);
}

TEST_F(UpdateProtocolTest, FlashHexStopsAtTheFirstRecordTheControllerOrTheParseRefuses) {
    const std::string first = Line({0x01, 0x00, 0x00, 0x00, 0x11});  // 13 characters
    struct Case {
        const char* what;
        std::string image;
        std::vector<uint16_t> status;
        Trace trace;
        const char* message;
    } cases[] = {
        {"only an end record", ":00000001FF", {}, {}, "CPowerMicro::HexWorker: All done!\n"},
        {"second record stays busy",
         first + "\n" + Line({0x01, 0x00, 0x01, 0x00, 0x22}) + "\n:00000001FF\n",
         {0x0008, 0x000F, 0x000F, 0x000F, 0x000F, 0x000F, 0x000F},
         {"D :0100000011EE", "R 00", "D :0100010022DC", "R 00", "R 00", "R 00", "R 00", "R 00", "R 00"},
         "CPowerMicro::WriteData: Failed\nCPowerMicro::HexWorker: Upload failed (offset 000E)\n"},
        {"record too long for one write",
         first + "\n" + Line([] {
             std::vector<uint8_t> bytes = {0x1C, 0x00, 0x20, 0x00};
             // Four header bytes, then 0x1C = 28 data bytes of 0x5A. The parse refuses this record
             // at offset 000E before anything is sent, so "Write too long" never appears.
             bytes.resize(4 + 0x1C, 0x5A);
             return bytes;
         }()) +
             "\n:00000001FF\n",
         {0x0008},
         {"D :0100000011EE", "R 00"},
         "CPowerMicro::HexWorker: Invalid record size (offset 000E)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(PWRMICRO_TYPE_ALDER);
        m_Device.m_StatusAnswers.assign(c.status.begin(), c.status.end());
        CTestLog log;
        // Offset 000E is 14: the 13 characters of the first record plus its newline, which is
        // where the second record starts. FlashHex succeeds only in the case with no bus traffic,
        // the image holding just an end record.
        EXPECT_EQ(Micro().FlashHex(c.image.data(), c.image.size()), c.trace.empty());
        EXPECT_EQ(m_Device.Trace(), c.trace);
        const std::string lines = MicroLines(log.Text());
        // The log ends with the case's message.
        EXPECT_EQ(lines.substr(lines.size() - std::string(c.message).size()), c.message);
        EXPECT_FALSE(log.Contains("Write too long"));
    }
}

}  // namespace

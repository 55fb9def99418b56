// CPowerMicro's register reads and writes on the wire, retries, and the
// controller families with their register sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "powermicro/power_micro_fixture.h"
#include "support/test_log.h"

namespace {

using Packet = CFakePowerMicro::Packet;
using Trace = std::vector<std::string>;

// Checks CPowerMicro's register traffic against a fake device. The device's m_Trace records each
// transaction (bytes written, bytes read back, bus and address), and its m_Registers supply and
// receive values. CTestLog captures the log lines, and a fake clock totals the pauses. Most tests
// first Settle the object on a controller type, which fixes the bus, address and retry count that
// later reads and writes use; FaultsAfter then makes chosen transactions fail so retries can be
// counted. Dual-mode families pick their register set from a status register and a flags register
// read on the wire.
class RegisterAccessTest : public CPowerMicroTest {};

TEST_F(RegisterAccessTest, ConstructionSetsNothingAndLogsBothEnds) {
    // The fixture's own instance is dropped before the log starts, so only this object's
    // construction and destruction are captured.
    m_pPowerMicro.reset();
    CTestLog log;
    m_pPowerMicro.reset(new CPowerMicro(Channel()));
    // A fresh object has no controller type or register set, bus and address -1, no control or
    // keyhole register, and 15 retries.
    EXPECT_EQ(Micro().GetControllerType(), 0u);
    EXPECT_EQ(Micro().GetRegisterSet(), 0u);
    EXPECT_EQ(Micro().GetBus(), -1);
    EXPECT_EQ(Micro().GetAddress(), -1);
    EXPECT_EQ(Micro().GetKeyholeRegister(), 0u);
    EXPECT_EQ(Micro().GetControlRegister(), 0u);
    EXPECT_EQ(Micro().GetRetryCount(), 15u);
    m_pPowerMicro.reset();
    EXPECT_EQ(log.Text(), "CPowerMicro::CPowerMicro()\nCPowerMicro::~CPowerMicro()\n");
    // Neither construction nor destruction touches the wire.
    EXPECT_TRUE(m_Device.m_Trace.empty());
}

TEST_F(RegisterAccessTest, BusAndAddressAreStoredAndLogged) {
    CTestLog log;
    Micro().SetBus(5);
    Micro().SetAddress(0x3A);
    EXPECT_EQ(Micro().GetBus(), 5);
    EXPECT_EQ(Micro().GetAddress(), 0x3A);
    // The bus is logged in decimal and the address in hex.
    EXPECT_EQ(log.Text(),
              "CPowerMicro::SetBus: I2C bus = 5\n"
              "CPowerMicro::SetAddress: I2C address = 0x3A\n");
}

// Each read writes the register number and a checksum chosen so the two bytes sum to zero modulo
// 256, e.g. 0x10 + 0xF0 = 0x100. It then reads three bytes: the value's low byte, its high byte
// and a checksum.
TEST_F(RegisterAccessTest, ReadSendsRegisterAndChecksumAndTakesLittleEndianValue) {
    struct Case {
        uint8_t reg;
        uint16_t value;
        Packet wire;
        const char* log;
    } cases[] = {
        {0x10, 0x1234, {0x10, 0xF0}, "CPowerMicro::ReadRegister: 10 = 1234\n"},
        {0x00, 0x0008, {0x00, 0x00}, "CPowerMicro::ReadRegister: 00 = 0008\n"},
        {0xFF, 0xFFFF, {0xFF, 0x01}, "CPowerMicro::ReadRegister: FF = FFFF\n"},
        {0x80, 0x0000, {0x80, 0x80}, "CPowerMicro::ReadRegister: 80 = 0000\n"},
    };
    // A Beryl setup sends these reads to bus 3, address 0x30.
    Settle(PWRMICRO_TYPE_BERYL);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reg));
        m_Device.m_Trace.clear();
        m_Device.m_Registers[c.reg] = c.value;
        CTestLog log;
        // Preset to a value no case expects, so a read that left it untouched would fail the
        // check.
        uint16_t value = 0xEEEE;
        EXPECT_TRUE(Micro().ReadRegister(c.reg, &value));
        EXPECT_EQ(value, c.value);
        ASSERT_EQ(m_Device.m_Trace.size(), 1u);
        EXPECT_EQ(m_Device.m_Trace[0].write, c.wire);
        EXPECT_EQ(m_Device.m_Trace[0].readCount, 3u);
        EXPECT_EQ(m_Device.m_Trace[0].bus, 3);
        EXPECT_EQ(m_Device.m_Trace[0].address, 0x30);
        EXPECT_EQ(log.Text(), c.log);
    }
}

// A write sends register, low byte, high byte and a checksum that makes all four sum to zero
// modulo 256 (0x5C + 0x2B + 0x4D + 0x2C = 0x100). It then reads one byte that must echo that
// checksum.
TEST_F(RegisterAccessTest, WriteSendsValueLowByteFirstWithChecksumAndExpectsItsEcho) {
    struct Case {
        uint8_t reg;
        uint16_t value;
        Packet wire;
        const char* log;
    } cases[] = {
        {0x16, 0x1234, {0x16, 0x34, 0x12, 0xA4}, "CPowerMicro::WriteRegister: 16 = 1234\n"},
        {0x00, 0x0000, {0x00, 0x00, 0x00, 0x00}, "CPowerMicro::WriteRegister: 00 = 0000\n"},
        {0x5C, 0x4D2B, {0x5C, 0x2B, 0x4D, 0x2C}, "CPowerMicro::WriteRegister: 5C = 4D2B\n"},
    };
    // An Alder setup puts writes on bus 2 instead of Beryl's bus 3.
    Settle(PWRMICRO_TYPE_ALDER);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reg));
        m_Device.m_Trace.clear();
        CTestLog log;
        EXPECT_TRUE(Micro().WriteRegister(c.reg, c.value));
        ASSERT_EQ(m_Device.m_Trace.size(), 1u);
        EXPECT_EQ(m_Device.m_Trace[0].write, c.wire);
        EXPECT_EQ(m_Device.m_Trace[0].readCount, 1u);
        EXPECT_EQ(m_Device.m_Trace[0].bus, 2);
        EXPECT_EQ(m_Device.m_Trace[0].address, 0x30);
        // The fake stores what it received, so this confirms the low-byte-first order reached the
        // device.
        EXPECT_EQ(m_Device.m_Registers[c.reg], c.value);
        EXPECT_EQ(log.Text(), c.log);
    }
}

// Every failed attempt costs a 50 ms pause, the last one included.
TEST_F(RegisterAccessTest, FailedAttemptsAreRetriedWithPausesUpToTheRetryCount) {
    // faults counts failing transactions from the first one on, attempts is the number of
    // transactions seen, and slept is the milliseconds paused at 50 per failure. So 14 failures
    // cost 700 and 15 failures cost 750.
    struct Case {
        const char* what;
        uint32_t type;
        bool write;
        Fault fault;
        size_t faults;
        bool result;
        size_t attempts;
        uint64_t slept;
        std::string log;
    } cases[] = {
        {"read, one bad checksum", PWRMICRO_TYPE_ALDER, false, Fault::BadChecksum, 1, true, 2, 50,
         "CPowerMicro::ReadRegister: 10 - Bad checksum (34 12 BB)\n"
         "CPowerMicro::ReadRegister: 10 = 1234\n"},
        {"read, two I2C problems", PWRMICRO_TYPE_ALDER, false, Fault::Nak, 2, true, 3, 100,
         Repeat("CPowerMicro::ReadRegister: 10 - I2C problem\n", 2) + "CPowerMicro::ReadRegister: 10 = 1234\n"},
        {"read, 14 of 15 fail", PWRMICRO_TYPE_ALDER, false, Fault::Nak, 14, true, 15, 700,
         Repeat("CPowerMicro::ReadRegister: 10 - I2C problem\n", 14) + "CPowerMicro::ReadRegister: 10 = 1234\n"},
        {"read, all 15 fail", PWRMICRO_TYPE_ALDER, false, Fault::BadChecksum, 15, false, 15, 750,
         Repeat("CPowerMicro::ReadRegister: 10 - Bad checksum (34 12 BB)\n", 15) +
             "CPowerMicro::ReadRegister: 10 - Failed\n"},
        {"read, all 100 fail", PWRMICRO_TYPE_BERYL, false, Fault::Nak, 100, false, 100, 5000,
         Repeat("CPowerMicro::ReadRegister: 10 - I2C problem\n", 100) + "CPowerMicro::ReadRegister: 10 - Failed\n"},
        {"write, one bad echo", PWRMICRO_TYPE_ALDER, true, Fault::BadChecksum, 1, true, 2, 50,
         "CPowerMicro::WriteRegister: 16 = 1234 - Bad checksum (A5 != A4)\n"
         "CPowerMicro::WriteRegister: 16 = 1234\n"},
        {"write, one I2C problem", PWRMICRO_TYPE_ALDER, true, Fault::Nak, 1, true, 2, 50,
         "CPowerMicro::WriteRegister: 16 = 1234 - I2C problem\n"
         "CPowerMicro::WriteRegister: 16 = 1234\n"},
        {"write, all 15 fail", PWRMICRO_TYPE_ALDER, true, Fault::Nak, 15, false, 15, 750,
         Repeat("CPowerMicro::WriteRegister: 16 = 1234 - I2C problem\n", 15) +
             "CPowerMicro::WriteRegister: 16 = 1234 - Failed\n"},
        {"write, all 100 fail", PWRMICRO_TYPE_BERYL, true, Fault::BadChecksum, 100, false, 100, 5000,
         Repeat("CPowerMicro::WriteRegister: 16 = 1234 - Bad checksum (A5 != A4)\n", 100) +
             "CPowerMicro::WriteRegister: 16 = 1234 - Failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case settles afresh so its own retry count applies, and resets both registers so a
        // failed write can be seen leaving 0x16 at zero.
        Settle(c.type);
        m_Device.m_Registers[0x10] = 0x1234;
        m_Device.m_Registers[0x16] = 0;
        FaultsAfter(0, c.fault, c.faults);
        CTestLog log;
        // Pauses are measured from here, so any sleeping done while settling is not counted.
        const uint64_t mark = m_Clock.TotalSlept();
        uint16_t value = 0;
        const bool result = c.write ? Micro().WriteRegister(0x16, 0x1234) : Micro().ReadRegister(0x10, &value);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(m_Device.m_Trace.size(), c.attempts);
        for (const auto& t : m_Device.m_Trace) EXPECT_EQ(t.write, m_Device.m_Trace[0].write);  // built once
        EXPECT_EQ(SleptSince(mark), c.slept);
        EXPECT_EQ(MicroLines(log.Text()), c.log);
        // The value is checked only after a successful read; on failure its content is not
        // asserted.
        if (!c.write && c.result) {
            EXPECT_EQ(value, 0x1234);
        }
        if (c.write) {
            // A write that never succeeded leaves the device register at 0.
            EXPECT_EQ(m_Device.m_Registers[0x16], c.result ? 0x1234 : 0);
        }
    }
}

// Alder gives register set 1 with control 0x16, keyhole 0x5C, 15 retries and bus 2. Beryl gives
// set 2 with 0x18, 0x36, 100 retries and bus 3. Both use address 0x30 and keep a bus set
// beforehand, bus 0 included.
TEST_F(RegisterAccessTest, ControllerTypesSettleTheirRegisterSets) {
    struct Case {
        const char* what;
        uint32_t type;
        int32_t configuredBus;  // -1: not configured
        // status and flags are what the fake returns for the status and flags registers; only
        // types 3 and 4 read them.
        uint16_t status;
        uint16_t flags;
        bool result;
        uint32_t registerSet;
        uint32_t controlRegister;
        uint32_t keyholeRegister;
        uint32_t retryCount;
        int32_t bus;
        int32_t address;
        // trace lists the transactions in the fake's short form, R followed by the register
        // number.
        Trace trace;
        const char* log;
    } cases[] = {
        // clang-format off
        {"Alder", 1, -1, 0, 0, true, 1, 0x16, 0x5C, 15, 2, 0x30, {}, "CPowerMicro::SetControllerType: Alder\n"},
        {"Beryl", 2, -1, 0, 0, true, 2, 0x18, 0x36, 100, 3, 0x30, {}, "CPowerMicro::SetControllerType: Beryl\n"},
        {"Beryl on bus 5", 2, 5, 0, 0, true, 2, 0x18, 0x36, 100, 5, 0x30, {},
         "CPowerMicro::SetControllerType: Beryl\n"},
        {"Alder on bus 0", 1, 0, 0, 0, true, 1, 0x16, 0x5C, 15, 0, 0x30, {},
         "CPowerMicro::SetControllerType: Alder\n"},
        {"Cinder acting as Alder", 3, -1, 0x1200, 0x0040, true, 1, 0x16, 0x5C, 15, 2, 0x30, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 1200\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = 0040\n"
         "CPowerMicro::SetControllerType: Cinder acting as Alder\n"},
        {"Cinder acting as Beryl, other flags set", 3, -1, 0x1200, 0xFF3F | 0x0080, true, 2, 0x18, 0x36, 100, 3,
         0x30, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 1200\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = FFBF\n"
         "CPowerMicro::SetControllerType: Cinder acting as Beryl\n"},
        {"Cinder in its boot loader", 3, -1, 0x0008, 0x0080, true, 3, 0, 0, 15, -1, -1, {"R 00"},
         "CPowerMicro::ReadRegister: 00 = 0008\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = TRUE\n"},
        {"Cinder mode 0", 3, -1, 0x1200, 0xFF3F, false, 0, 0, 0, 15, -1, -1, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 1200\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = FF3F\n"
         "CPowerMicro::SetControllerType: Unknown Cinder mode (0)\n"},
        {"Cinder mode 3", 3, -1, 0x1200, 0x00C0, false, 0, 0, 0, 15, -1, -1, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 1200\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = 00C0\n"
         "CPowerMicro::SetControllerType: Unknown Cinder mode (3)\n"},
        {"Dunlin acting as Alder", 4, -1, 0x2100, 0x0040, true, 1, 0x16, 0x5C, 15, 2, 0x30, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 2100\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = 0040\n"
         "CPowerMicro::SetControllerType: Dunlin acting as Alder\n"},
        {"Dunlin acting as Beryl on bus 7", 4, 7, 0x2100, 0x0080, true, 2, 0x18, 0x36, 100, 7, 0x30,
         {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 2100\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = 0080\n"
         "CPowerMicro::SetControllerType: Dunlin acting as Beryl\n"},
        {"Dunlin in its boot loader", 4, -1, 0x000F, 0x0040, true, 3, 0, 0, 15, -1, -1, {"R 00"},
         "CPowerMicro::ReadRegister: 00 = 000F\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = TRUE\n"},
        {"Dunlin mode 3", 4, -1, 0x2100, 0x00C0, false, 0, 0, 0, 15, -1, -1, {"R 00", "R 6A"},
         "CPowerMicro::ReadRegister: 00 = 2100\n"
         "CPowerMicro::GetVersion: BootLoaderRunning = FALSE\n"
         "CPowerMicro::ReadRegister: 6A = 00C0\n"
         "CPowerMicro::SetControllerType: Unknown Dunlin mode (3)\n"},
        {"type 0", 0, -1, 0, 0x0040, false, 0, 0, 0, 15, -1, -1, {},
         "CPowerMicro::SetControllerType: Invalid ControllerType (0)\n"},
        {"type 5", 5, -1, 0, 0x0040, false, 0, 0, 0, 15, -1, -1, {},
         "CPowerMicro::SetControllerType: Invalid ControllerType (5)\n"},
        {"type -1", 0xFFFFFFFF, -1, 0, 0x0040, false, 0, 0, 0, 15, -1, -1, {},
         "CPowerMicro::SetControllerType: Invalid ControllerType (-1)\n"},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object per case, so no type, register set or retry count carries over from the
        // previous case.
        m_pPowerMicro.reset(new CPowerMicro(Channel()));
        // Only a configured bus is set, so unset cases show the default each layout picks.
        if (c.configuredBus != -1) Micro().SetBus(c.configuredBus);
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = c.status;
        m_Device.m_Registers[PWRMICRO_REG_FLAGS_REGISTER] = c.flags;
        m_Device.m_Trace.clear();
        CTestLog log;
        // For types 3 and 4 the status register is read first. A boot loader status (0x0008 or
        // 0x000F here) ends setup with register set 3, no control or keyhole register, and bus and
        // address left unset. Otherwise bits 6 and 7 of the flags register pick the mode: 0x40
        // gives 1 (Alder layout), 0x80 gives 2 (Beryl), and 0x00 and 0xC0 give 0 and 3, which are
        // refused. 0xFFBF still reads as 2, since only those two bits count.
        EXPECT_EQ(Micro().SetControllerType(c.type), c.result);
        // Types 0 to 4 are kept even when setup fails; 5 and 0xFFFFFFFF, logged as -1, leave the
        // type at 0.
        EXPECT_EQ(Micro().GetControllerType(), c.type <= 4 ? c.type : 0u);
        EXPECT_EQ(Micro().GetRegisterSet(), c.registerSet);
        EXPECT_EQ(Micro().GetControlRegister(), c.controlRegister);
        EXPECT_EQ(Micro().GetKeyholeRegister(), c.keyholeRegister);
        EXPECT_EQ(Micro().GetRetryCount(), c.retryCount);
        EXPECT_EQ(Micro().GetBus(), c.bus);
        EXPECT_EQ(Micro().GetAddress(), c.address);
        EXPECT_EQ(m_Device.Trace(), c.trace);
        EXPECT_EQ(log.Text(), c.log);
    }
}

// Before the layout's defaults apply, a dual-mode controller is asked at the
// bus and address as they are, unset ones included.
TEST_F(RegisterAccessTest, DualModeReadsGoToTheBusAndAddressAsStored) {
    // wireBus and wireAddress are what the fake sees: an unset bus of -1 arrives as 0xFF and an
    // unset address as 0xFFFF.
    struct Case {
        const char* what;
        int32_t bus;
        int32_t address;
        uint8_t wireBus;
        uint16_t wireAddress;
    } cases[] = {
        {"unset", -1, -1, 0xFF, 0xFFFF},
        {"configured", 4, 0x32, 4, 0x32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_pPowerMicro.reset(new CPowerMicro(Channel()));
        if (c.bus != -1) Micro().SetBus(c.bus);
        if (c.address != -1) Micro().SetAddress(c.address);
        // Flags 0x0080 choose the Beryl layout; the two reads expected below show the status did
        // not report a boot loader.
        m_Device.m_Registers[PWRMICRO_REG_FLAGS_REGISTER] = 0x0080;
        m_Device.m_Trace.clear();
        ASSERT_TRUE(Micro().SetControllerType(PWRMICRO_TYPE_DUNLIN));
        ASSERT_EQ(m_Device.m_Trace.size(), 2u);
        for (const auto& t : m_Device.m_Trace) {
            EXPECT_EQ(t.bus, c.wireBus);
            EXPECT_EQ(t.address, c.wireAddress);
        }
        // Only after setup does an unset address take the layout's 0x30; a configured address is
        // kept.
        EXPECT_EQ(Micro().GetAddress(), c.address == -1 ? 0x30 : c.address);
    }
}

TEST_F(RegisterAccessTest, DualModeReadFailuresEndTheSetupWithFifteenAttempts) {
    struct Case {
        const char* what;
        size_t good;
        const char* message;
    } cases[] = {
        {"status", 0, "CPowerMicro::GetVersion: Can't read status register\n"},
        {"flags", 1, "CPowerMicro::SetControllerType: Can't read flags register\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(PWRMICRO_TYPE_BERYL);  // 100 attempts until the dual-mode setup begins
        // good transactions succeed before all later ones fail, so the status read fails with good
        // at 0 and the flags read with good at 1.
        FaultsAfter(c.good, Fault::Nak, 100);
        CTestLog log;
        EXPECT_FALSE(Micro().SetControllerType(PWRMICRO_TYPE_CINDER));
        // Fifteen attempts despite Beryl's 100 show that dual-mode setup lowers the retry count to
        // 15 before its reads, and the count stays there after the failure.
        EXPECT_EQ(m_Device.m_Trace.size(), c.good + 15);
        EXPECT_EQ(Micro().GetRetryCount(), 15u);
        const std::string lines = MicroLines(log.Text());
        // Only the last line is compared, because the failing read's own retry lines come before
        // it.
        EXPECT_EQ(lines.substr(lines.size() - std::string(c.message).size()), c.message);
    }
}

TEST_F(RegisterAccessTest, RegisterSetOutsideOneToThreeIsRefused) {
    CTestLog log;
    // A fresh object has register set 0, which is refused, and the bus stays unset.
    EXPECT_FALSE(Micro().SetupBasedOnRegisterSet());
    EXPECT_EQ(log.Text(), "CPowerMicro::SetupBasedOnRegisterSet: Invalid RegisterSet (0)\n");
    EXPECT_EQ(Micro().GetBus(), -1);
}

// The misc data register 0x02 is read once, and its high byte picks the family: 1 to 3 Alder, 4
// Beryl, 7 Cinder, 0x0C Dunlin. The low byte is ignored, so 0x0004 reports family 00, and unknown
// families return 0.
TEST_F(RegisterAccessTest, FamilyComesFromTheMiscDataRegistersHighByte) {
    struct Case {
        uint16_t misc;
        uint32_t family;
        const char* message;
    } cases[] = {
        {0x0100, 1, "CPowerMicro::ReadControllerType: Alder\n"},
        {0x0200, 1, "CPowerMicro::ReadControllerType: Alder\n"},
        {0x0300, 1, "CPowerMicro::ReadControllerType: Alder\n"},
        {0x04FF, 2, "CPowerMicro::ReadControllerType: Beryl\n"},
        {0x0700, 3, "CPowerMicro::ReadControllerType: Cinder\n"},
        {0x0C00, 4, "CPowerMicro::ReadControllerType: Dunlin\n"},
        {0x0500, 0, "CPowerMicro::ReadControllerType: Unknown PIC family (05)\n"},
        {0x0000, 0, "CPowerMicro::ReadControllerType: Unknown PIC family (00)\n"},
        {0x0004, 0, "CPowerMicro::ReadControllerType: Unknown PIC family (00)\n"},
        {0xFF00, 0, "CPowerMicro::ReadControllerType: Unknown PIC family (FF)\n"},
    };
    Settle(PWRMICRO_TYPE_ALDER);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.misc);
        m_Device.m_Trace.clear();
        m_Device.m_Registers[PWRMICRO_REG_MISC_DATA_REGISTER] = c.misc;
        CTestLog log;
        EXPECT_EQ(Micro().ReadControllerType(), c.family);
        EXPECT_EQ(m_Device.Trace(), Trace{"R 02"});
        char read[64];
        // The first log line is the register read itself, with the value in four hex digits.
        std::snprintf(read, sizeof read, "CPowerMicro::ReadRegister: 02 = %04X\n", static_cast<unsigned>(c.misc));
        EXPECT_EQ(log.Text(), std::string(read) + c.message);
    }
}

// The family test leaves 15 attempts behind, also for a Beryl register set.
TEST_F(RegisterAccessTest, FamilyTestUsesFifteenAttemptsAndKeepsThem) {
    Settle(PWRMICRO_TYPE_BERYL);
    ASSERT_EQ(Micro().GetRetryCount(), 100u);
    // Every transaction made fails, so the read exhausts its attempts and the family comes back as
    // 0.
    FaultsAfter(0, Fault::Nak, 100);
    CTestLog log;
    EXPECT_EQ(Micro().ReadControllerType(), 0u);
    // Only 15 transactions occur despite the 100 retries asserted above.
    EXPECT_EQ(m_Device.m_Trace.size(), 15u);
    EXPECT_TRUE(
        log.Contains("CPowerMicro::ReadRegister: 02 - Failed\n"
                     "CPowerMicro::ReadControllerType: Can't read misc data register\n"));
    // The lowered count is not restored afterwards, though the register set is still Beryl's 2.
    EXPECT_EQ(Micro().GetRetryCount(), 15u);
    EXPECT_EQ(Micro().GetRegisterSet(), 2u);
}

}  // namespace

// CPowerMicro: checksummed register reads and writes, and the controller
// families with their register layouts.
#include <cstring>

#include "channel/channel_interface.h"
#include "foundation/debug_log.h"
#include "os/clock.h"
#include "powermicro/power_micro.h"

namespace {

// Each failed attempt of a register read or write sleeps this long before the next one, including
// after the last attempt. With 15 attempts, a register that never answers costs 15 × 50 = 750 ms
// of sleeping before the call gives up.
constexpr uint32_t REGISTER_RETRY_MS = 50;
// These retry counts apply while the family is being probed, before a layout is known.
// SetupBasedOnRegisterSet replaces them with the layout's count once an Alder or Beryl register
// set is chosen.
constexpr uint32_t DUAL_MODE_RETRY_COUNT = 15;
constexpr uint32_t FAMILY_TEST_RETRY_COUNT = 15;

// Per-layout defaults that SetupBasedOnRegisterSet copies into the object. The bus and address are
// copied only where they are still -1; the control register, keyhole register and retry count are
// copied every time.
struct CRegisterSetLayout {
    int32_t m_Bus;
    int32_t m_Address;
    uint32_t m_ControlRegister;
    uint32_t m_KeyholeRegister;
    uint32_t m_RetryCount;
};

constexpr CRegisterSetLayout ALDER_LAYOUT = {2, 0x30, 0x16, 0x5C, 15};
// A Beryl register access gets 100 attempts against Alder's 15. A dead Beryl register can
// therefore sleep 100 × 50 ms = 5 s before the access fails.
constexpr CRegisterSetLayout BERYL_LAYOUT = {3, 0x30, 0x18, 0x36, 100};

// The flags register's dual-mode bits.
constexpr uint16_t FLAGS_MODE_SHIFT = 6;
// The mode is bits 6 and 7 of the flags register. For example, flags 0x0080 gives (0x80 >> 6) & 3
// = 2, which is acting as Beryl. The values 0 and 3 are rejected as unknown.
constexpr uint16_t FLAGS_MODE_MASK = 0x3;
constexpr uint16_t MODE_ACTING_AS_ALDER = 1;
constexpr uint16_t MODE_ACTING_AS_BERYL = 2;

// Values of the misc data register's high byte.
constexpr uint8_t FAMILY_CODE_ALDER_LAST = 3;
// The family code is the misc data register's high byte: 1 to 3 is Alder, 4 is Beryl, 7 is Cinder
// and 12 is Dunlin. Any other code, 0 included, makes ReadControllerType return 0.
constexpr uint8_t FAMILY_CODE_BERYL = 4;
constexpr uint8_t FAMILY_CODE_CINDER = 7;
constexpr uint8_t FAMILY_CODE_DUNLIN = 12;

// Returns the two's complement of the byte sum, so the bytes plus the checksum add to 0 mod 256.
// For example, 16 01 00 sums to 0x17, giving 0xE9, and 0x17 + 0xE9 = 0x100. A zero sum yields 0,
// because 0x100 truncates to a byte.
uint8_t Checksum(const uint8_t* bytes, uint32_t count) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

// A bus or address of -1 marks it unset, so a layout can fill it in later. RestoreState refuses to
// run until SaveState or SetSavedState has set m_FirstSaveList.
CPowerMicro::CPowerMicro(CChannelInterface& channel)
    : m_Channel(channel),
      m_ControllerType(0),
      m_RegisterSet(0),
      m_I2CBus(-1),
      m_I2CAddress(-1),
      m_KeyholeRegister(0),
      m_ControlRegister(0),
      m_RetryCount(15),
      m_FirstSaveList(nullptr),
      m_SecondSaveList(nullptr),
      m_SavedRegisterSet(0),
      m_SavedCount(0),
      m_FirstPollMs(0) {
    std::memset(m_SavedValues, 0, sizeof m_SavedValues);
    DebugLog("CPowerMicro::CPowerMicro()\n");
}

CPowerMicro::~CPowerMicro() { DebugLog("CPowerMicro::~CPowerMicro()\n"); }

void CPowerMicro::SetBus(int32_t bus) {
    m_I2CBus = bus;
    DebugLog("CPowerMicro::SetBus: I2C bus = %d\n", static_cast<int>(bus));
}

void CPowerMicro::SetAddress(int32_t address) {
    m_I2CAddress = address;
    DebugLog("CPowerMicro::SetAddress: I2C address = 0x%02X\n", static_cast<unsigned>(address));
}

// Unset values go out as stored: bus byte 0xFF, address 0xFFFF.
bool CPowerMicro::I2CTransaction(const uint8_t* write, uint32_t writeCount, uint8_t* read, uint32_t readCount) {
    return m_Channel.I2CTransaction(static_cast<uint8_t>(m_I2CBus), static_cast<uint16_t>(m_I2CAddress), write,
                                    writeCount, read, readCount);
}

// The request is the register followed by its complement, so the two bytes sum to 0. For example,
// reg 0x02 sends 02 FE. The answer is low byte, high byte, checksum, and it counts only when all
// three sum to 0: 34 12 BA gives 0x1234. A null value still returns true, so the call can serve as
// a presence check. With m_RetryCount at 0, no attempt is made and the result is false.
bool CPowerMicro::ReadRegister(uint8_t reg, uint16_t* value) {
    const uint8_t request[2] = {reg, static_cast<uint8_t>(0x100 - reg)};
    for (uint32_t attempt = 0; attempt < m_RetryCount; ++attempt) {
        uint8_t answer[3] = {0, 0, 0};
        if (!I2CTransaction(request, sizeof request, answer, sizeof answer)) {
            DebugLog("CPowerMicro::ReadRegister: %02X - I2C problem\n", static_cast<unsigned>(reg));
        } else if (static_cast<uint8_t>(answer[0] + answer[1] + answer[2]) != 0) {
            DebugLog("CPowerMicro::ReadRegister: %02X - Bad checksum (%02X %02X %02X)\n", static_cast<unsigned>(reg),
                     static_cast<unsigned>(answer[0]), static_cast<unsigned>(answer[1]),
                     static_cast<unsigned>(answer[2]));
        } else {
            const uint16_t read = static_cast<uint16_t>(answer[1] << 8 | answer[0]);
            DebugLog("CPowerMicro::ReadRegister: %02X = %04X\n", static_cast<unsigned>(reg),
                     static_cast<unsigned>(read));
            if (value != nullptr) *value = read;
            return true;
        }
        os::Sleep(REGISTER_RETRY_MS);
    }
    DebugLog("CPowerMicro::ReadRegister: %02X - Failed\n", static_cast<unsigned>(reg));
    return false;
}

bool CPowerMicro::WriteRegister(uint8_t reg, uint16_t value) {
    // The frame is the register, then the value low byte first, then the checksum. The controller
    // answers one byte, which must echo that checksum. For register 0x16 and value 0x0001, the
    // frame is 16 01 00 E9.
    uint8_t request[4] = {reg, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0};
    request[3] = Checksum(request, 3);
    for (uint32_t attempt = 0; attempt < m_RetryCount; ++attempt) {
        uint8_t echo = 0;
        if (!I2CTransaction(request, sizeof request, &echo, 1)) {
            DebugLog("CPowerMicro::WriteRegister: %02X = %04X - I2C problem\n", static_cast<unsigned>(reg),
                     static_cast<unsigned>(value));
        } else if (echo != request[3]) {
            DebugLog("CPowerMicro::WriteRegister: %02X = %04X - Bad checksum (%02X != %02X)\n",
                     static_cast<unsigned>(reg), static_cast<unsigned>(value), static_cast<unsigned>(echo),
                     static_cast<unsigned>(request[3]));
        } else {
            DebugLog("CPowerMicro::WriteRegister: %02X = %04X\n", static_cast<unsigned>(reg),
                     static_cast<unsigned>(value));
            return true;
        }
        os::Sleep(REGISTER_RETRY_MS);
    }
    DebugLog("CPowerMicro::WriteRegister: %02X = %04X - Failed\n", static_cast<unsigned>(reg),
             static_cast<unsigned>(value));
    return false;
}

// The type and retry count are stored before probing, because GetVersion and ReadRegister use
// m_RetryCount. On failure, m_ControllerType keeps the new type while m_RegisterSet keeps its old
// value.
bool CPowerMicro::SetDualModeType(uint32_t type, const char* family) {
    m_ControllerType = type;
    m_RetryCount = DUAL_MODE_RETRY_COUNT;
    bool bootLoaderRunning = false;
    if (!GetVersion(&bootLoaderRunning, nullptr, nullptr)) return false;
    // In the boot loader, the flags register is not read. The status bit alone chooses the boot
    // loader register set.
    if (bootLoaderRunning) {
        m_RegisterSet = PWRMICRO_REGSET_BOOT_LOADER;
        return true;
    }
    uint16_t flags = 0;
    if (!ReadRegister(PWRMICRO_REG_FLAGS_REGISTER, &flags)) {
        DebugLog("CPowerMicro::SetControllerType: Can't read flags register\n");
        return false;
    }
    const uint16_t mode = (flags >> FLAGS_MODE_SHIFT) & FLAGS_MODE_MASK;
    if (mode == MODE_ACTING_AS_ALDER) {
        DebugLog("CPowerMicro::SetControllerType: %s acting as Alder\n", family);
        m_RegisterSet = PWRMICRO_REGSET_ALDER;
    } else if (mode == MODE_ACTING_AS_BERYL) {
        DebugLog("CPowerMicro::SetControllerType: %s acting as Beryl\n", family);
        m_RegisterSet = PWRMICRO_REGSET_BERYL;
    } else {
        DebugLog("CPowerMicro::SetControllerType: Unknown %s mode (%d)\n", family, static_cast<int>(mode));
        return false;
    }
    return true;
}

// For Cinder and Dunlin, the probe runs on whatever bus and address are configured, because layout
// defaults are applied only afterwards by SetupBasedOnRegisterSet.
bool CPowerMicro::SetControllerType(uint32_t type) {
    switch (type) {
        case PWRMICRO_TYPE_ALDER:
            DebugLog("CPowerMicro::SetControllerType: Alder\n");
            m_ControllerType = type;
            m_RegisterSet = PWRMICRO_REGSET_ALDER;
            break;
        case PWRMICRO_TYPE_BERYL:
            DebugLog("CPowerMicro::SetControllerType: Beryl\n");
            m_ControllerType = type;
            m_RegisterSet = PWRMICRO_REGSET_BERYL;
            break;
        case PWRMICRO_TYPE_CINDER:
            if (!SetDualModeType(type, "Cinder")) return false;
            break;
        case PWRMICRO_TYPE_DUNLIN:
            if (!SetDualModeType(type, "Dunlin")) return false;
            break;
        default:
            DebugLog("CPowerMicro::SetControllerType: Invalid ControllerType (%d)\n", static_cast<int>(type));
            return false;
    }
    return SetupBasedOnRegisterSet();
}

// For the boot loader register set, nothing is changed: the bus, address, control register,
// keyhole register and retry count stay as they were before.
bool CPowerMicro::SetupBasedOnRegisterSet() {
    const CRegisterSetLayout* layout = nullptr;
    switch (m_RegisterSet) {
        case PWRMICRO_REGSET_ALDER:
            layout = &ALDER_LAYOUT;
            break;
        case PWRMICRO_REGSET_BERYL:
            layout = &BERYL_LAYOUT;
            break;
        case PWRMICRO_REGSET_BOOT_LOADER:
            return true;
        default:
            DebugLog("CPowerMicro::SetupBasedOnRegisterSet: Invalid RegisterSet (%d)\n",
                     static_cast<int>(m_RegisterSet));
            return false;
    }
    // Configured values win over the layout's defaults.
    if (m_I2CBus == -1) m_I2CBus = layout->m_Bus;
    if (m_I2CAddress == -1) m_I2CAddress = layout->m_Address;
    m_ControlRegister = layout->m_ControlRegister;
    m_KeyholeRegister = layout->m_KeyholeRegister;
    m_RetryCount = layout->m_RetryCount;
    return true;
}

// As a side effect, the retry count becomes 15 and stays so until a layout is applied.
// m_ControllerType is not changed; the caller passes the result to SetControllerType.
uint32_t CPowerMicro::ReadControllerType() {
    m_RetryCount = FAMILY_TEST_RETRY_COUNT;
    uint16_t misc = 0;
    if (!ReadRegister(PWRMICRO_REG_MISC_DATA_REGISTER, &misc)) {
        DebugLog("CPowerMicro::ReadControllerType: Can't read misc data register\n");
        return 0;
    }
    // For example, misc 0x0C05 gives code 12, which is Dunlin, and misc 0x0300 gives code 3, which
    // is Alder.
    const uint8_t code = static_cast<uint8_t>(misc >> 8);
    if (code >= 1 && code <= FAMILY_CODE_ALDER_LAST) {
        DebugLog("CPowerMicro::ReadControllerType: Alder\n");
        return PWRMICRO_TYPE_ALDER;
    }
    if (code == FAMILY_CODE_BERYL) {
        DebugLog("CPowerMicro::ReadControllerType: Beryl\n");
        return PWRMICRO_TYPE_BERYL;
    }
    if (code == FAMILY_CODE_CINDER) {
        DebugLog("CPowerMicro::ReadControllerType: Cinder\n");
        return PWRMICRO_TYPE_CINDER;
    }
    if (code == FAMILY_CODE_DUNLIN) {
        DebugLog("CPowerMicro::ReadControllerType: Dunlin\n");
        return PWRMICRO_TYPE_DUNLIN;
    }
    DebugLog("CPowerMicro::ReadControllerType: Unknown PIC family (%02X)\n", static_cast<unsigned>(code));
    return 0;
}

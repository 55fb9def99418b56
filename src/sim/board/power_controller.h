// The server's power micro-controller on the management processor's I2C bus:
// 16-bit registers behind checksummed read and write transactions, the family
// code and dual-mode flags, the keyhole into its boot loader, record-by-record
// programming of its flash, and the reset packet back into the firmware.
//
// Transactions (write count / read count):
//   2 / 3   register read: register, (0x100 - register) & 0xFF; answers value
//           low, value high, checksum (the three add to 0). A wrong request
//           checksum is not acknowledged.
//   4 / 1   register write: register, value low, value high, checksum (the
//           four add to 0); answers the checksum. With a wrong sum nothing is
//           stored and the answer is the checksum the bytes should have had.
//   n / 0   (boot loader only, n >= 5) one Intel HEX record in decoded form:
//           count, address high, address low, type, data, checksum. 00 00 00
//           01 FF is the reset packet.
//   Anything else is not acknowledged.
//
// Registers: 0x00 status (read-only): running firmware: major in bits 12-15,
// minor in 8-11; boot loader: bit 3, and the programming status in bits 0-2
// (7 while a record is being programmed, 2 bad record, 3 programming failed,
// 4 address outside the flash, 5 unknown record type). 0x02: family code in
// the high byte (read-only). 0x6A: dual-mode bits 6-7 (read-only). Control
// register 0x16 (Alder layout) or 0x18 (Beryl layout), bit 7 enables
// updates; keyhole 0x5C or 0x36 takes 0x4D2B. The rest hold what is written.
//
// Every delay is counted in status register reads ("polls"), never in time,
// unless the profile times the programming (programming_timer.h).
// Profile entry, besides "bus", "address" and "model": "powerController":
//   "family": "alder" | "beryl" | "cinder" | "dunlin"   (required)
//   "familyCode": 0-255       default: alder 2, beryl 4, cinder 7, dunlin 12
//   "actingAs": "alder" | "beryl"   cinder and dunlin: the layout they use
//                             (default alder)
//   "flagsMode": 0-3          the flags register's bits 6-7 as they read
//                             (default: what the family acts as); 1 or 2 also
//                             choose the layout of a cinder or dunlin
//   "bootLoader": false       true: starts in its boot loader, flash erased
//   "version": "1.0"          the version word of the initial flash
//                             (major.minor, each 0-15)
//   "registers": {"0x1C": 4660, ...}  initial values; registers not listed
//                             start at their update default
//   "defaults": {"0x1C": 0, ...}  what a programming session puts the
//                             configuration registers back to (default 0)
//   "programPolls": 1         status reads answering 7 after each record
//   "unlockPolls": 1          status reads after the unlock before bit 3 shows
//   "resetPolls": 1           status reads after the reset packet before the
//                             firmware runs
//   "programMs", "programStall"   see programming_timer.h
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/board/flash_memory.h"
#include "sim/board/i2c_bus.h"
#include "sim/board/programming_timer.h"
#include "sim/config/fault_plan.h"

namespace sim {

enum class ControllerFamily { Alder, Beryl, Cinder, Dunlin };
enum class RegisterLayout { Alder, Beryl };

// A configuration register: what an update saves and restores, and what a
// programming session sets back to its default (the bits of the mask).
struct CConfigRegister {
    uint8_t number;
    uint16_t mask;
};

struct CPowerControllerSettings {
    ControllerFamily family = ControllerFamily::Alder;
    RegisterLayout layout = RegisterLayout::Alder;
    uint8_t familyCode = 2;
    uint8_t flagsMode = 0;
    bool bootLoader = false;
    uint8_t versionMajor = 1;
    uint8_t versionMinor = 0;
    std::map<uint8_t, uint16_t> registers;
    std::map<uint8_t, uint16_t> defaults;
    uint32_t programPolls = 1;
    uint32_t unlockPolls = 1;
    uint32_t resetPolls = 1;
    CProgrammingTimer programTimer;

    // From a profile entry; false with *error for a bad one.
    static bool FromJson(const nlohmann::json& entry, CPowerControllerSettings* out, std::string* error);
    uint8_t ControlRegister() const { return layout == RegisterLayout::Alder ? 0x16 : 0x18; }
    uint8_t KeyholeRegister() const { return layout == RegisterLayout::Alder ? 0x5C : 0x36; }
    // Its layout's list, then its family's extra list.
    std::vector<CConfigRegister> ConfigRegisters() const;
    uint16_t Default(uint8_t number) const;
};

const char* FamilyName(ControllerFamily family);
const char* LayoutName(RegisterLayout layout);

class CPowerController : public II2cDevice {
public:
    static constexpr const char* MODEL = "powerController";
    static constexpr uint8_t STATUS_REGISTER = 0x00;
    static constexpr uint8_t MISC_DATA_REGISTER = 0x02;
    static constexpr uint8_t FLAGS_REGISTER = 0x6A;
    static constexpr uint16_t UNLOCK_VALUE = 0x4D2B;
    static constexpr uint8_t IN_PROGRESS = 7;
    static constexpr uint8_t BAD_RECORD = 2;
    static constexpr uint8_t ADDRESS_OUTSIDE = 4;
    static constexpr uint8_t UNKNOWN_TYPE = 5;

    static std::unique_ptr<II2cDevice> Create(const nlohmann::json& settings, CFaultPlan* faults, std::string* error);
    CPowerController(const CPowerControllerSettings& settings, CFaultPlan* faults);
    CPowerController(const CPowerController&) = delete;
    CPowerController& operator=(const CPowerController&) = delete;

    bool Transfer(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) override;
    const char* Model() const override { return MODEL; }
    nlohmann::json SaveState() const override;
    bool RestoreState(const nlohmann::json& state) override;
    nlohmann::json Status() const override;
    void AccessResumed() override;

    const CPowerControllerSettings& Settings() const { return m_Settings; }
    const CFlashMemory& Flash() const { return m_Flash; }
    bool BootLoaderRunning() const { return m_BootLoader; }
    bool Powered() const { return m_Powered; }
    // A register as a read shows it, without the side effects of a status read.
    uint16_t PeekRegister(uint8_t number) const;
    // Each configuration register's setting bits (under its mask), in order.
    std::vector<uint16_t> ConfigValues() const;
    uint32_t RecordsProgrammed() const { return m_Records; }
    uint64_t StatusReads() const { return m_StatusReads; }

private:
    bool RegisterRead(const uint8_t* write, uint8_t* read);
    void RegisterWrite(const uint8_t* write, uint8_t* read);
    void TakeRecord(const uint8_t* record, size_t size);
    void ProgramRecord(uint8_t type, uint32_t address, const uint8_t* data, uint8_t count);
    uint16_t ReadStatus();
    void StoreRegister(uint8_t number, uint16_t value);
    void EnterBootLoader();
    void StartSession();
    void FinishProgramming();
    void ResetDone();
    // Whether the fault plan spoils this register access's answer.
    bool SpoilAnswer();

    CPowerControllerSettings m_Settings;
    CFaultPlan* m_pFaults;  // not owned; may be null
    CFaultPlan m_NoFaults;
    CProgrammingTimer m_Timer;

    std::array<uint16_t, 256> m_Registers{};
    CFlashMemory m_Flash;
    bool m_BootLoader = false;
    bool m_Powered = true;
    bool m_Session = false;        // erased and programming since the boot loader started
    uint16_t m_UpperAddress = 0;   // of the last extended linear address record
    uint8_t m_ProgramStatus = 0;   // status bits 0-2 once programming ends
    bool m_Busy = false;           // a record is being programmed
    uint32_t m_BusyPolls = 0;      // status reads left answering 7
    uint8_t m_BusyResult = 0;      // the status the record ends with
    bool m_UnlockPending = false;  // the keyhole took the unlock value
    uint32_t m_UnlockPolls = 0;
    bool m_ResetPending = false;  // the reset packet came
    uint32_t m_ResetPolls = 0;
    uint32_t m_Records = 0;  // records programmed in the last session
    uint64_t m_Transactions = 0;
    uint64_t m_StatusReads = 0;
};

}  // namespace sim

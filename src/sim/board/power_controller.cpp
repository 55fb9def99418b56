/*
 * Emulates the power controller as an I2C device: Transfer checks power and fault-plan NAKs, then
 * dispatches by transaction shape to a register read, a register write or, in the boot loader, one
 * decoded HEX record. Nothing changes with time except a timed programming step; status register
 * reads drive each pending change (busy programming, unlock, reset) forward by ticking its poll
 * counter. The keyhole unlock leads to EnterBootLoader, records go through TakeRecord and
 * ProgramRecord, and the end record leads to ResetDone. A session starts at the first accepted
 * record, which erases the flash and resets the configuration registers.
 */
#include "sim/board/power_controller.h"

#include "sim/config/fault_rate.h"

namespace sim {

namespace {

// Status bit 3 while the boot loader runs; ENABLE_UPDATES is control register bit 7, and
// FLAGS_MODE_BITS are flags bits 6-7, which come from the settings rather than from writes.
constexpr uint8_t BOOT_LOADER_BIT = 0x08;
constexpr uint16_t ENABLE_UPDATES = 0x0080;
constexpr uint16_t FLAGS_MODE_BITS = 0x00C0;

// Intel HEX record types: data, end of file, and extended linear address, which supplies the upper
// 16 address bits.
constexpr uint8_t TYPE_DATA = 0x00;
constexpr uint8_t TYPE_END = 0x01;
constexpr uint8_t TYPE_UPPER_ADDRESS = 0x04;

// Two's complement of the byte sum, so the bytes plus the checksum add to 0 mod 256; for {0x16} it
// is 0xEA, and a sum whose low byte is 0 gives 0x100, which truncates to 0.
uint8_t Checksum(const uint8_t* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

}  // namespace

CPowerController::CPowerController(const CPowerControllerSettings& settings, CFaultPlan* faults)
    : m_Settings(settings), m_pFaults(faults != nullptr ? faults : &m_NoFaults), m_Timer(settings.programTimer) {
    // Registers are all zero here, so each configuration register starts at its default under its
    // mask.
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        m_Registers[config.number] = static_cast<uint16_t>((m_Registers[config.number] & ~config.mask) |
                                                           (m_Settings.Default(config.number) & config.mask));
    }
    // Profile values go through StoreRegister, so they override the defaults with the same
    // filtering as bus writes: the status register is ignored and the misc register keeps only its
    // low byte.
    for (const auto& item : m_Settings.registers) StoreRegister(item.first, item.second);
    if (m_Settings.bootLoader) {
        m_BootLoader = true;
    } else {
        m_Flash.SetVersion(m_Settings.versionMajor, m_Settings.versionMinor);
    }
}

bool CPowerController::Transfer(const uint8_t* write, size_t writeCount, uint8_t* read, size_t readCount) {
    if (!m_Powered) return false;
    // The power-cut countdown is only consulted while powered, and a cut transaction is not
    // counted in m_Transactions.
    if (ReachCount(&m_pFaults->powerCutAtTransaction)) {
        m_Powered = false;
        return false;
    }
    ++m_Transactions;
    // Every counter advances with every transaction, whichever fires.
    bool nakOnce = ReachCount(&m_pFaults->controllerNakAt);
    bool nakCycle = TakeEvery(&m_pFaults->controllerNakEvery);
    bool nakRandom = DrawFault(&m_pFaults->faultSeed, m_pFaults->controllerNakRate);
    if (nakOnce || nakCycle || nakRandom) return false;
    // While a timed record is programming, the timer may make the controller refuse every
    // transaction.
    if (m_Busy && m_Timer.Stalling()) return false;

    // Dispatch depends only on the write/read byte counts; the register number or record content
    // is checked inside each handler.
    if (writeCount == 2 && readCount == 3) return RegisterRead(write, read);
    if (writeCount == 4 && readCount == 1) {
        RegisterWrite(write, read);
        return true;
    }
    if (m_BootLoader && readCount == 0 && writeCount >= 5) {
        TakeRecord(write, writeCount);
        return true;
    }
    return false;
}

bool CPowerController::SpoilAnswer() {
    bool once = ReachCount(&m_pFaults->controllerBadChecksumAt);
    bool cycle = TakeEvery(&m_pFaults->controllerBadChecksumEvery);
    bool random = DrawFault(&m_pFaults->faultSeed, m_pFaults->controllerBadChecksumRate);
    return once || cycle || random;
}

bool CPowerController::RegisterRead(const uint8_t* write, uint8_t* read) {
    // An unchecked request is not acknowledged, and no fault counters for spoiled answers advance.
    if (write[1] != Checksum(write, 1)) return false;
    uint16_t value = write[0] == STATUS_REGISTER ? ReadStatus() : PeekRegister(write[0]);
    read[0] = static_cast<uint8_t>(value);
    read[1] = static_cast<uint8_t>(value >> 8);
    read[2] = Checksum(read, 2);
    // A spoiled answer is still acknowledged, so only the checksum byte shows the fault.
    if (SpoilAnswer()) read[2] = static_cast<uint8_t>(read[2] + 1);
    return true;
}

void CPowerController::RegisterWrite(const uint8_t* write, uint8_t* read) {
    uint8_t expected = Checksum(write, 3);
    // The answer is the correct checksum even on a mismatch, and a mismatched write returns before
    // SpoilAnswer, so its answer is never spoiled.
    read[0] = expected;
    if (write[3] != expected) return;
    uint8_t number = write[0];
    uint16_t value = static_cast<uint16_t>(write[1] | write[2] << 8);
    if (number == m_Settings.KeyholeRegister()) {
        // The keyhole is a door, not storage.
        bool enabled = (m_Registers[m_Settings.ControlRegister()] & ENABLE_UPDATES) != 0;
        // The unlock only starts from running firmware with update enable set and none already
        // pending; any other value written to the keyhole is dropped.
        if (value == UNLOCK_VALUE && enabled && !m_BootLoader && !m_UnlockPending && !m_pFaults->unlockNeverTakes) {
            m_UnlockPolls = m_Settings.unlockPolls;
            m_UnlockPending = m_UnlockPolls > 0;
            // With unlockPolls 0 the boot loader starts at once; otherwise ReadStatus counts the
            // polls down.
            if (!m_UnlockPending) EnterBootLoader();
        }
    } else {
        StoreRegister(number, value);
    }
    if (SpoilAnswer()) read[0] = static_cast<uint8_t>(read[0] + 1);
}

void CPowerController::StoreRegister(uint8_t number, uint16_t value) {
    switch (number) {
        case STATUS_REGISTER:
            return;
        case MISC_DATA_REGISTER:
            // The high byte is the family code, supplied by PeekRegister, so only the low byte is
            // stored.
            m_Registers[number] = value & 0x00FF;
            return;
        case FLAGS_REGISTER:
            m_Registers[number] = value & ~FLAGS_MODE_BITS;
            return;
        default:
            m_Registers[number] = value;
    }
}

uint16_t CPowerController::PeekRegister(uint8_t number) const {
    switch (number) {
        case STATUS_REGISTER: {
            // For example, busy gives 0x0F, and an idle boot loader after an address error gives
            // 0x0C.
            if (m_BootLoader) return BOOT_LOADER_BIT | (m_Busy ? IN_PROGRESS : m_ProgramStatus);
            uint8_t major = 0, minor = 0;
            m_Flash.Version(&major, &minor);
            // Version 1.0 reads 0x1000; if the flash reports no version, major and minor stay 0
            // and the word is 0.
            return static_cast<uint16_t>(major << 12 | minor << 8);
        }
        case MISC_DATA_REGISTER:
            // For example, family code 2 with a stored low byte 0x34 reads 0x0234.
            return static_cast<uint16_t>(m_Settings.familyCode << 8 | (m_Registers[number] & 0x00FF));
        case FLAGS_REGISTER:
            return static_cast<uint16_t>((m_Registers[number] & ~FLAGS_MODE_BITS) | m_Settings.flagsMode << 6);
        default:
            return m_Registers[number];
    }
}

// Status reads are the controller's clock: each pending change waits for its
// count of them, and the last read that counts still shows the state before.
// A timed record is done once its time has passed.
uint16_t CPowerController::ReadStatus() {
    ++m_StatusReads;
    const bool timed = m_Timer.Timed();
    // A busy record whose wait is already over finishes before the value is taken, so this read
    // already shows its result.
    if (m_Busy && (timed ? !m_Timer.Running() : m_BusyPolls == 0) && !m_pFaults->programmingStuck) {
        FinishProgramming();
    }
    uint16_t value = PeekRegister(STATUS_REGISTER);
    // Untimed countdown ticks after the value is taken: with programPolls 1 the first read shows
    // 0x0F and the next shows 0x08 plus the result.
    if (m_Busy && !timed && !m_pFaults->programmingStuck && --m_BusyPolls == 0) FinishProgramming();
    // Unlock and reset tick on the same read; with unlockPolls 1 the first read still shows the
    // firmware version word, and bit 3 shows on the next one.
    if (m_UnlockPending && --m_UnlockPolls == 0) EnterBootLoader();
    if (m_ResetPending && --m_ResetPolls == 0) ResetDone();
    return value;
}

// Drops every pending change and the session, but not the flash; the next accepted record starts a
// new session and erases it.
void CPowerController::EnterBootLoader() {
    m_BootLoader = true;
    m_UnlockPending = false;
    m_UnlockPolls = 0;
    m_ResetPending = false;
    m_ResetPolls = 0;
    m_Session = false;
    m_UpperAddress = 0;
    m_ProgramStatus = 0;
    m_Busy = false;
    m_BusyPolls = 0;
    m_BusyResult = 0;
}

void CPowerController::StartSession() {
    // Only the first accepted record of a session erases and restores; ProgramRecord calls this
    // after validation, so a rejected first record leaves the flash intact.
    if (m_Session) return;
    m_Session = true;
    m_Records = 0;
    if (!m_pFaults->flashDoesNotTake) m_Flash.Erase();
    for (const CConfigRegister& config : m_Settings.ConfigRegisters()) {
        uint16_t current = m_Registers[config.number];
        // Written through StoreRegister, so masked defaults obey the same filtering: under
        // DUNLIN_EXTRA only the low byte of 0x02 is reset.
        StoreRegister(config.number, static_cast<uint16_t>((current & ~config.mask) |
                                                           (m_Settings.Default(config.number) & config.mask)));
    }
}

void CPowerController::FinishProgramming() {
    m_Busy = false;
    m_BusyPolls = 0;
    m_ProgramStatus = m_BusyResult;
}

void CPowerController::ResetDone() {
    m_ResetPending = false;
    m_ResetPolls = 0;
    uint8_t major = 0, minor = 0;
    // With the fault set or no version in the flash, the pending reset is cleared but the boot
    // loader keeps running.
    if (m_pFaults->resetNoReturn || !m_Flash.Version(&major, &minor)) return;
    m_BootLoader = false;
    m_ProgramStatus = 0;
    // Firmware that starts takes no update until it is asked again.
    m_Registers[m_Settings.ControlRegister()] &= static_cast<uint16_t>(~ENABLE_UPDATES);
}

void CPowerController::TakeRecord(const uint8_t* record, size_t size) {
    uint8_t count = record[0];
    uint8_t type = record[3];
    // A record is count + 5 bytes (count, two address bytes, type, checksum); the reset packet 00
    // 00 00 01 FF is 5 bytes and its bytes sum to 0x100.
    if (size != static_cast<size_t>(count) + 5 || Checksum(record, size - 1) != record[size - 1]) {
        m_Busy = false;
        m_ProgramStatus = BAD_RECORD;
    } else if (type == TYPE_END) {
        // Ending the session means the next record after a return to the boot loader erases the
        // flash again.
        m_Session = false;
        m_Busy = false;
        m_ProgramStatus = 0;
        m_ResetPolls = m_Settings.resetPolls;
        m_ResetPending = m_ResetPolls > 0;
        if (!m_ResetPending) ResetDone();
    } else {
        // The address combines the last upper address with the record's two bytes, e.g. upper
        // 0x0001 and 12 34 give 0x00011234.
        ProgramRecord(type, static_cast<uint32_t>(m_UpperAddress) << 16 | record[1] << 8 | record[2], record + 4,
                      count);
    }
    // The cut happens after the record's effect, bad records included, and the end record never
    // triggers it.
    if (type != TYPE_END && ReachCount(&m_pFaults->powerCutAfterRecord)) m_Powered = false;
}

void CPowerController::ProgramRecord(uint8_t type, uint32_t address, const uint8_t* data, uint8_t count) {
    // Rejected records set their status with busy cleared, so the next status read shows the error
    // without a programming wait.
    m_Busy = false;
    if (type != TYPE_DATA && type != TYPE_UPPER_ADDRESS) {
        m_ProgramStatus = UNKNOWN_TYPE;
        return;
    }
    if (type == TYPE_UPPER_ADDRESS && count != 2) {
        m_ProgramStatus = BAD_RECORD;
        return;
    }
    if (type == TYPE_DATA && !CFlashMemory::Fits(address, count)) {
        m_ProgramStatus = ADDRESS_OUTSIDE;
        return;
    }
    StartSession();
    // A nonzero injected error means the record neither programs nor counts, but it still shows
    // busy for the normal wait before that error appears.
    m_BusyResult = m_pFaults->TakeProgrammingError();
    if (m_BusyResult == 0) {
        if (type == TYPE_DATA) {
            if (!m_pFaults->flashDoesNotTake) m_Flash.Program(address, data, count);
        } else {
            m_UpperAddress = static_cast<uint16_t>(data[0] << 8 | data[1]);
        }
        // Upper address records count as programmed records too.
        ++m_Records;
    }
    m_Busy = true;
    m_BusyPolls = m_Settings.programPolls;
    if (m_Timer.Timed()) {
        m_Timer.Start();
    } else if (m_BusyPolls == 0 && !m_pFaults->programmingStuck) {
        FinishProgramming();
    }
}

void CPowerController::AccessResumed() {
    if (m_Powered) return;
    // Back from a power cut the controller starts what it ran: its boot
    // loader, whatever the flash holds, or its firmware, which forgot an
    // unlock still pending and takes no update until it is asked again.
    m_Powered = true;
    // A cut in the boot loader discards the session and any pending reset or programming, while
    // the flash keeps what was written.
    if (m_BootLoader) {
        EnterBootLoader();
        return;
    }
    m_UnlockPending = false;
    m_UnlockPolls = 0;
    m_Registers[m_Settings.ControlRegister()] &= static_cast<uint16_t>(~ENABLE_UPDATES);
}

}  // namespace sim

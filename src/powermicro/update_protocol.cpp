// CPowerMicro: the update steps. Version and boot loader state, saving and
// restoring the settings, the keyhole unlock, record upload and reset.
#include "channel/channel_interface.h"
#include "foundation/debug_log.h"
#include "os/clock.h"
#include "powermicro/hex_worker.h"
#include "powermicro/power_micro.h"

namespace {

constexpr uint32_t RETRY_PAUSE_MS = 50;
// With the fixed pace, 6 polls × 100 ms = 600 ms of waiting on one record.
constexpr uint32_t PROGRAM_POLLS = 6;
// However the polls are paced, a record is given up only after this much
// waiting on "in progress": what the fixed pace allows.
constexpr uint32_t PROGRAM_WAIT_MS = PROGRAM_POLLS * PWRMICRO_PROGRAM_POLL_MS;
// Each unlock pass sets the enable bit, writes the keyhole register, settles for 2 s and then
// polls the status every 500 ms for about 20 s.
constexpr uint32_t UNLOCK_PASSES = 2;
constexpr uint32_t SETTLE_MS = 2000;
constexpr uint32_t STATE_POLL_MS = 500;
constexpr uint32_t STATE_WAIT_SECONDS = 20;
// 20 polls of at least 500 ms each take at least 10 s, under the 20 s bound. The bound cuts a
// reset short only when status reads are slow.
constexpr uint32_t RESET_POLLS = 20;

// An end-of-file record: the boot loader starts the new firmware.
constexpr uint8_t RESET_PACKET[] = {0x00, 0x00, 0x00, 0x01, 0xFF};

// Whole seconds of the tick count since a start tick, as the difference of
// the two counts in seconds; the count wrapping once in between does not
// end a wait early.
uint32_t SecondsSince(uint32_t startTick) {
    const uint32_t now = os::GetTickCount();
    // This counts second boundaries crossed, not rounded elapsed time: start 999 and now 1001
    // gives 1 - 0 = 1. Across a wrap, start 4294966296 and now 1000 give 4294968296 / 1000 -
    // 4294966 = 2.
    const uint64_t extendedNow = now >= startTick ? now : now + (uint64_t{1} << 32);
    return static_cast<uint32_t>(extendedNow / 1000 - startTick / 1000);
}

// Adapts the hex worker's uploader interface to WriteData. It lives on HexWorker's stack only for
// the duration of one run.
class CRecordUploader : public IHexRecordUploader {
public:
    explicit CRecordUploader(CPowerMicro& powerMicro) : m_PowerMicro(powerMicro) {}
    uint16_t UploadRecord(const uint8_t* record, uint32_t count) override {
        return m_PowerMicro.WriteData(record, count);
    }

private:
    CPowerMicro& m_PowerMicro;
};

}  // namespace

// Status bit 3 reports the boot loader; the top nibble is the major version and bits 8 to 11 are
// the minor. For example, 0x2308 gives boot loader on and version 2.3. The version is written only
// when both pointers are non-null.
bool CPowerMicro::GetVersion(bool* bootLoaderRunning, uint32_t* major, uint32_t* minor) {
    uint16_t status = 0;
    if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) {
        DebugLog("CPowerMicro::GetVersion: Can't read status register\n");
        return false;
    }
    const bool bootLoader = (status & PWRMICRO_STATUS_BOOT_LOADER) != 0;
    DebugLog("CPowerMicro::GetVersion: BootLoaderRunning = %s\n", bootLoader ? "TRUE" : "FALSE");
    if (bootLoaderRunning != nullptr) *bootLoaderRunning = bootLoader;
    if (major != nullptr && minor != nullptr) {
        *major = (status >> 12) & 0xF;
        *minor = (status >> 8) & 0xF;
        DebugLog("CPowerMicro::GetVersion: Version = %d.%d\n", static_cast<int>(*major), static_cast<int>(*minor));
    }
    return true;
}

bool CPowerMicro::HaltDevice() {
    DebugLog("CPowerMicro::HaltDevice()\n");
    return m_Channel.HaltDevice();
}

bool CPowerMicro::ResumeDevice() {
    DebugLog("CPowerMicro::ResumeDevice()\n");
    return m_Channel.ResumeDevice();
}

// Only the Alder and Beryl register sets have lists; the boot loader set gives false. Cinder
// appends its extras after the layout list, while Dunlin puts its own first. SaveState and
// SetSavedState both select through here, so the word order matches what RestoreRegisters walks.
bool CPowerMicro::SelectSaveLists(uint32_t registerSet, const CSavedRegister** first,
                                  const CSavedRegister** second) const {
    const CSavedRegister* layout = nullptr;
    if (registerSet == PWRMICRO_REGSET_ALDER) {
        layout = SAVED_REGISTERS_ALDER;
    } else if (registerSet == PWRMICRO_REGSET_BERYL) {
        layout = SAVED_REGISTERS_BERYL;
    } else {
        return false;
    }
    *first = layout;
    *second = nullptr;
    if (m_ControllerType == PWRMICRO_TYPE_CINDER) {
        *second = SAVED_REGISTERS_CINDER_EXTRA;
    } else if (m_ControllerType == PWRMICRO_TYPE_DUNLIN) {
        // The Dunlin registers go first, both ways.
        *first = SAVED_REGISTERS_DUNLIN_EXTRA;
        *second = layout;
    }
    return true;
}

bool CPowerMicro::SaveState() {
    // The lists are cleared first, so a failed save leaves RestoreState refusing, even after an
    // earlier good save.
    m_FirstSaveList = nullptr;
    m_SecondSaveList = nullptr;
    if (m_RegisterSet == PWRMICRO_REGSET_ALDER) {
        DebugLog("CPowerMicro::SaveState: Alder register set\n");
    } else if (m_RegisterSet == PWRMICRO_REGSET_BERYL) {
        DebugLog("CPowerMicro::SaveState: Beryl register set\n");
    }
    const CSavedRegister* first = nullptr;
    const CSavedRegister* second = nullptr;
    if (!SelectSaveLists(m_RegisterSet, &first, &second)) {
        DebugLog("CPowerMicro::SaveState: Unknown register set\n");
        return false;
    }
    if (m_ControllerType == PWRMICRO_TYPE_CINDER) {
        DebugLog("CPowerMicro::SaveState: Adding Cinder register set\n");
    } else if (m_ControllerType == PWRMICRO_TYPE_DUNLIN) {
        DebugLog("CPowerMicro::SaveState: Adding Dunlin register set\n");
    }

    uint32_t index = 0;
    // The index runs across both lists. For Cinder on the Alder layout, 28 words are read and then
    // 4, ending at index 32.
    if (!SaveRegisters(first, &index) || !SaveRegisters(second, &index)) return false;
    // Only a complete set of values may be restored.
    m_FirstSaveList = first;
    m_SecondSaveList = second;
    m_SavedRegisterSet = m_RegisterSet;
    m_SavedCount = index;
    return true;
}

// Words past the count are zeroed. The state pointer must not be null.
bool CPowerMicro::GetSavedState(CSavedState* state) const {
    if (m_FirstSaveList == nullptr) return false;
    state->m_RegisterSet = m_SavedRegisterSet;
    state->m_Count = m_SavedCount;
    for (uint32_t i = 0; i < SAVED_VALUES_SIZE; ++i) state->m_Values[i] = i < m_SavedCount ? m_SavedValues[i] : 0;
    return true;
}

// Only the register set and the count are checked, not which family produced the values. For
// Dunlin on the Beryl layout, the count must be 6 + 5 = 11. Because the count must match the
// lists, the copy stays within m_SavedValues.
bool CPowerMicro::SetSavedState(const CSavedState& state) {
    if (state.m_RegisterSet != m_RegisterSet) {
        DebugLog("CPowerMicro::SetSavedState: Saved in register set %u, not in register set %u\n",
                 static_cast<unsigned>(state.m_RegisterSet), static_cast<unsigned>(m_RegisterSet));
        return false;
    }
    const CSavedRegister* first = nullptr;
    const CSavedRegister* second = nullptr;
    if (!SelectSaveLists(state.m_RegisterSet, &first, &second) ||
        state.m_Count != SavedRegisterCount(first) + SavedRegisterCount(second)) {
        DebugLog("CPowerMicro::SetSavedState: %u values do not fit the register lists\n",
                 static_cast<unsigned>(state.m_Count));
        return false;
    }
    for (uint32_t i = 0; i < state.m_Count; ++i) m_SavedValues[i] = state.m_Values[i];
    m_FirstSaveList = first;
    m_SecondSaveList = second;
    m_SavedRegisterSet = state.m_RegisterSet;
    m_SavedCount = state.m_Count;
    return true;
}

// Each value is masked before it is stored. A failed read returns at once, leaving earlier words
// written and the index advanced past them.
bool CPowerMicro::SaveRegisters(const CSavedRegister* list, uint32_t* index) {
    for (; list != nullptr && list->m_Register != -1; ++list) {
        uint16_t value = 0;
        if (!ReadRegister(static_cast<uint8_t>(list->m_Register), &value)) {
            DebugLog("CPowerMicro::SaveRegisters: Can't save register %02X\n", static_cast<unsigned>(list->m_Register));
            return false;
        }
        m_SavedValues[(*index)++] = static_cast<uint16_t>(value & list->m_Mask);
    }
    return true;
}

// Uses the lists recorded at save time, not ones derived from the current register set.
bool CPowerMicro::RestoreState() {
    DebugLog("CPowerMicro::RestoreState()\n");
    // Writing back values that were never read would overwrite the settings.
    if (m_FirstSaveList == nullptr) {
        DebugLog("CPowerMicro::RestoreState: Nothing saved\n");
        return false;
    }
    uint32_t index = 0;
    return RestoreRegisters(m_FirstSaveList, &index) && RestoreRegisters(m_SecondSaveList, &index);
}

// For a partial mask, the register's current bits outside the mask are kept. For Alder's 0x16 with
// mask 0x0001, saved 0x0001 and current 0x0080 give 0x0081. The first failure stops the walk,
// leaving earlier registers already rewritten.
bool CPowerMicro::RestoreRegisters(const CSavedRegister* list, uint32_t* index) {
    for (; list != nullptr && list->m_Register != -1; ++list) {
        const uint8_t reg = static_cast<uint8_t>(list->m_Register);
        uint16_t value = m_SavedValues[(*index)++];
        if (list->m_Mask != 0xFFFF) {
            uint16_t current = 0;
            if (!ReadRegister(reg, &current)) {
                DebugLog("CPowerMicro::RestoreRegisters: Can't read register %02X\n", static_cast<unsigned>(reg));
                return false;
            }
            value = static_cast<uint16_t>((current & ~list->m_Mask) | value);
        }
        if (!WriteRegister(reg, value)) {
            DebugLog("CPowerMicro::RestoreRegisters: Can't restore register %02X\n", static_cast<unsigned>(reg));
            return false;
        }
    }
    return true;
}

// A controller already in the boot loader returns true with no writes. A keyhole register of 0
// means no Alder or Beryl layout was applied. Failed control or keyhole writes are only logged,
// and the status polling still follows.
bool CPowerMicro::Unlock() {
    DebugLog("CPowerMicro::Unlock()\n");
    uint16_t status = 0;
    if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) {
        DebugLog("CPowerMicro::Unlock: Can't read status register\n");
        return false;
    }
    if ((status & PWRMICRO_STATUS_BOOT_LOADER) != 0) {
        DebugLog("CPowerMicro::Unlock: Already unlocked\n");
        return true;
    }
    if (m_KeyholeRegister == 0) {
        DebugLog("CPowerMicro::Unlock: Keyhole register not defined\n");
        return false;
    }

    const uint8_t controlRegister = static_cast<uint8_t>(m_ControlRegister);
    for (uint32_t pass = 0; pass < UNLOCK_PASSES; ++pass) {
        uint16_t control = 0;
        if (!ReadRegister(controlRegister, &control)) {
            DebugLog("CPowerMicro::Unlock: Can't read PWRMICRO_REG_CONTROL_REGISTER\n");
        } else if ((control & PWRMICRO_CONTROL_UPDATE_ENABLE) == 0 &&
                   !WriteRegister(controlRegister, static_cast<uint16_t>(control | PWRMICRO_CONTROL_UPDATE_ENABLE))) {
            DebugLog("CPowerMicro::Unlock: Can't write PWRMICRO_REG_CONTROL_REGISTER\n");
        }
        if (!WriteRegister(static_cast<uint8_t>(m_KeyholeRegister), PWRMICRO_UNLOCK_VALUE)) {
            DebugLog("CPowerMicro::Unlock: Can't write keyhole register\n");
        }

        os::Sleep(SETTLE_MS);
        const uint32_t start = os::GetTickCount();
        // Polls until SecondsSince exceeds 20, after which the next pass starts or the unlock
        // fails.
        while (SecondsSince(start) <= STATE_WAIT_SECONDS) {
            os::Sleep(STATE_POLL_MS);
            // A missed status read costs only this poll.
            if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) continue;
            if ((status & PWRMICRO_STATUS_BOOT_LOADER) != 0) {
                DebugLog("CPowerMicro::Unlock: Ready for update\n");
                return true;
            }
            DebugLog("CPowerMicro::Unlock: Not in update state\n");
        }
    }
    DebugLog("CPowerMicro::Unlock: Failed\n");
    return false;
}

bool CPowerMicro::FlashHex(const char* text, size_t length) {
    DebugLog("CPowerMicro::FlashHex()\n");
    return HexWorker(text, length, true, nullptr, 0);
}

bool CPowerMicro::ExtractHex(const char* text, size_t length, uint8_t* buffer, size_t size) {
    DebugLog("CPowerMicro::ExtractHex()\n");
    return HexWorker(text, length, false, buffer, size);
}

// With upload false, the worker gets no uploader, so ExtractHex only validates and fills the
// buffer. FlashHex passes no buffer and uploads each record.
bool CPowerMicro::HexWorker(const char* text, size_t length, bool upload, uint8_t* buffer, size_t size) {
    CRecordUploader uploader(*this);
    return RunHexWorker(text, length, upload ? &uploader : nullptr, buffer, size);
}

bool CPowerMicro::SetFirstPollDelay(uint32_t milliseconds) {
    if (milliseconds != 0 && (milliseconds < PWRMICRO_FIRST_POLL_MIN_MS || milliseconds > PWRMICRO_FIRST_POLL_MAX_MS)) {
        return false;
    }
    m_FirstPollMs = milliseconds;
    return true;
}

// Each attempt sends the record and then polls status bits 0 to 2. With a first delay of 10 ms,
// the pauses are 10, 20, 40, 80, 100 and so on, and the total wait reaches 650 ms at the ninth
// poll, which is at least 600, so the record is given up. A failed status read returns at once
// without resending. A nonzero error status leads to another attempt.
uint16_t CPowerMicro::WriteData(const uint8_t* record, uint32_t count) {
    DebugLog("CPowerMicro::WriteData: %04X bytes\n", static_cast<unsigned>(count));
    for (uint32_t attempt = 0; attempt < m_RetryCount; ++attempt) {
        if (!I2CTransaction(record, count, nullptr, 0)) {
            DebugLog("CPowerMicro::WriteData: I2C problem\n");
            os::Sleep(RETRY_PAUSE_MS);
            continue;
        }
        uint16_t programStatus = PWRMICRO_ERR_PROG_IN_PROGRESS;
        uint32_t pause = m_FirstPollMs != 0 ? m_FirstPollMs : PWRMICRO_PROGRAM_POLL_MS;
        uint32_t waited = 0;
        while (programStatus == PWRMICRO_ERR_PROG_IN_PROGRESS) {
            os::Sleep(pause);
            waited += pause;
            // Doubling stops at the fixed pace: a pause of 60 becomes 100, not 120.
            pause = pause * 2 < PWRMICRO_PROGRAM_POLL_MS ? pause * 2 : PWRMICRO_PROGRAM_POLL_MS;
            uint16_t status = 0;
            if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) {
                DebugLog("CPowerMicro::WriteData: Can't read status register\n");
                return PWRMICRO_WRITE_FAILED;
            }
            programStatus = status & PWRMICRO_STATUS_PROG_MASK;
            if (programStatus == PWRMICRO_ERR_PROG_IN_PROGRESS) {
                DebugLog("CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS\n");
                if (waited >= PROGRAM_WAIT_MS) {
                    // Still busy: sending the record again could program it twice.
                    DebugLog("CPowerMicro::WriteData: Failed\n");
                    return PWRMICRO_ERR_PROG_IN_PROGRESS;
                }
            }
        }
        if (programStatus == 0) return PWRMICRO_WRITE_OK;
        DebugLog("CPowerMicro::WriteData: Error status = %02X\n", static_cast<unsigned>(programStatus));
    }
    DebugLog("CPowerMicro::WriteData: Failed\n");
    return PWRMICRO_WRITE_FAILED;
}

// Outside the boot loader, nothing is sent. Unlike Unlock, a failed status read while waiting ends
// the reset with false.
bool CPowerMicro::Reset() {
    DebugLog("CPowerMicro::Reset()\n");
    uint16_t status = 0;
    if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) {
        DebugLog("CPowerMicro::Reset: Can't read status register\n");
        return false;
    }
    if ((status & PWRMICRO_STATUS_BOOT_LOADER) == 0) {
        DebugLog("CPowerMicro::Reset: Not needed\n");
        return true;
    }

    for (uint32_t failures = 0;;) {
        DebugLog("CPowerMicro::Reset: Sending reset packet\n");
        if (I2CTransaction(RESET_PACKET, sizeof RESET_PACKET, nullptr, 0)) break;
        DebugLog("CPowerMicro::Reset: I2C problem\n");
        // With m_RetryCount 15, up to 16 sends are made, with 15 pauses between them.
        if (++failures == m_RetryCount + 1) {
            DebugLog("CPowerMicro::Reset: Reset packet failed\n");
            return false;
        }
        os::Sleep(RETRY_PAUSE_MS);
    }

    os::Sleep(SETTLE_MS);
    const uint32_t start = os::GetTickCount();
    for (uint32_t poll = 0; poll < RESET_POLLS; ++poll) {
        if (SecondsSince(start) > STATE_WAIT_SECONDS) break;
        os::Sleep(STATE_POLL_MS);
        if (!ReadRegister(PWRMICRO_REG_STATUS_REGISTER, &status)) {
            DebugLog("CPowerMicro::Reset: Can't read status register\n");
            return false;
        }
        if ((status & PWRMICRO_STATUS_BOOT_LOADER) == 0) {
            DebugLog("CPowerMicro::Reset: Completed\n");
            return true;
        }
    }
    DebugLog("CPowerMicro::Reset: Failed\n");
    return false;
}

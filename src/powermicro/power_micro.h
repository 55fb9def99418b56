// CPowerMicro: the power micro-controller on its I2C bus behind the
// management processor. Register reads and writes with checksums and
// retries, the controller families and their register layouts, and the
// update steps (unlock, record upload, reset, saving and restoring the
// settings).
#pragma once

#include <cstddef>
#include <cstdint>

#include "powermicro/saved_registers.h"

class CChannelInterface;

// Registers.
constexpr uint8_t PWRMICRO_REG_STATUS_REGISTER = 0x00;
constexpr uint8_t PWRMICRO_REG_MISC_DATA_REGISTER = 0x02;
constexpr uint8_t PWRMICRO_REG_FLAGS_REGISTER = 0x6A;

// Status register.
constexpr uint16_t PWRMICRO_STATUS_PROG_MASK = 0x0007;
constexpr uint16_t PWRMICRO_STATUS_BOOT_LOADER = 0x0008;
constexpr uint16_t PWRMICRO_ERR_PROG_IN_PROGRESS = 7;

// Control register bit that lets the keyhole open the boot loader.
constexpr uint16_t PWRMICRO_CONTROL_UPDATE_ENABLE = 0x0080;
constexpr uint16_t PWRMICRO_UNLOCK_VALUE = 0x4D2B;

// Controller types (families).
constexpr uint32_t PWRMICRO_TYPE_ALDER = 1;
constexpr uint32_t PWRMICRO_TYPE_BERYL = 2;
constexpr uint32_t PWRMICRO_TYPE_CINDER = 3;
constexpr uint32_t PWRMICRO_TYPE_DUNLIN = 4;

// Register sets (layouts).
constexpr uint32_t PWRMICRO_REGSET_ALDER = 1;
constexpr uint32_t PWRMICRO_REGSET_BERYL = 2;
constexpr uint32_t PWRMICRO_REGSET_BOOT_LOADER = 3;

// WriteData results.
constexpr uint16_t PWRMICRO_WRITE_OK = 0;
constexpr uint16_t PWRMICRO_WRITE_FAILED = 0xFFFF;

// Status polls after a record: the fixed pause before every poll, and the
// range of a first pause that a package may choose instead (0: the fixed one).
constexpr uint32_t PWRMICRO_PROGRAM_POLL_MS = 100;
constexpr uint32_t PWRMICRO_FIRST_POLL_MIN_MS = 1;
constexpr uint32_t PWRMICRO_FIRST_POLL_MAX_MS = PWRMICRO_PROGRAM_POLL_MS;

class CPowerMicro {
public:
    explicit CPowerMicro(CChannelInterface& channel);
    ~CPowerMicro();
    CPowerMicro(const CPowerMicro&) = delete;
    CPowerMicro& operator=(const CPowerMicro&) = delete;

    // Register access.
    void SetBus(int32_t bus);
    void SetAddress(int32_t address);
    bool SetControllerType(uint32_t type);
    bool SetupBasedOnRegisterSet();
    // 1-4, or 0 when the family cannot be read or is not known.
    uint32_t ReadControllerType();
    bool ReadRegister(uint8_t reg, uint16_t* value);
    bool WriteRegister(uint8_t reg, uint16_t value);

    // Update protocol. The version outputs may be null.
    bool GetVersion(bool* bootLoaderRunning, uint32_t* major, uint32_t* minor);
    bool HaltDevice();
    bool ResumeDevice();
    bool SaveState();
    bool RestoreState();
    // The settings the last SaveState read; false when it read none.
    bool GetSavedState(CSavedState* state) const;
    // Takes settings read by an earlier SaveState, so that RestoreState
    // writes them back; false, taking nothing, when they were read in
    // another register set than the controller uses now or do not fill its
    // lists.
    bool SetSavedState(const CSavedState& state);
    bool Unlock();
    bool FlashHex(const char* text, size_t length);
    bool ExtractHex(const char* text, size_t length, uint8_t* buffer, size_t size);
    bool HexWorker(const char* text, size_t length, bool upload, uint8_t* buffer, size_t size);
    // PWRMICRO_WRITE_OK, PWRMICRO_ERR_PROG_IN_PROGRESS or PWRMICRO_WRITE_FAILED.
    uint16_t WriteData(const uint8_t* record, uint32_t count);
    bool Reset();
    // After a record, the first status poll comes after this pause and each
    // later one after twice the one before, up to PWRMICRO_PROGRAM_POLL_MS.
    // 0 (the start) keeps PWRMICRO_PROGRAM_POLL_MS before every poll; values
    // outside PWRMICRO_FIRST_POLL_MIN_MS..PWRMICRO_FIRST_POLL_MAX_MS are not
    // taken (false).
    bool SetFirstPollDelay(uint32_t milliseconds);
    uint32_t GetFirstPollDelay() const { return m_FirstPollMs; }

    uint32_t GetControllerType() const { return m_ControllerType; }
    uint32_t GetRegisterSet() const { return m_RegisterSet; }
    int32_t GetBus() const { return m_I2CBus; }
    int32_t GetAddress() const { return m_I2CAddress; }
    uint32_t GetKeyholeRegister() const { return m_KeyholeRegister; }
    uint32_t GetControlRegister() const { return m_ControlRegister; }
    uint32_t GetRetryCount() const { return m_RetryCount; }

private:
    // The lists SaveState reads for a register set and this controller's
    // type; false for a register set without any.
    bool SelectSaveLists(uint32_t registerSet, const CSavedRegister** first, const CSavedRegister** second) const;
    bool SaveRegisters(const CSavedRegister* list, uint32_t* index);
    bool RestoreRegisters(const CSavedRegister* list, uint32_t* index);
    // Sets the dual-mode family's register set from its boot loader bit or
    // its flags register.
    bool SetDualModeType(uint32_t type, const char* family);
    bool I2CTransaction(const uint8_t* write, uint32_t writeCount, uint8_t* read, uint32_t readCount);

    CChannelInterface& m_Channel;
    uint32_t m_ControllerType;
    uint32_t m_RegisterSet;
    int32_t m_I2CBus;
    int32_t m_I2CAddress;
    uint32_t m_KeyholeRegister;
    uint32_t m_ControlRegister;
    uint32_t m_RetryCount;
    const CSavedRegister* m_FirstSaveList;  // a constant table, not owned
    const CSavedRegister* m_SecondSaveList;
    uint16_t m_SavedValues[SAVED_VALUES_SIZE];
    uint32_t m_SavedRegisterSet;  // the register set the saved values were read in
    uint32_t m_SavedCount;        // words of m_SavedValues in use
    uint32_t m_FirstPollMs;       // 0: the fixed poll pause
};

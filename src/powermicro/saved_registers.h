// The configuration registers saved before an update and restored after it:
// one list per register layout and one per dual-mode family.
#pragma once

#include <cstdint>

struct CSavedRegister {
    int32_t m_Register;  // -1 ends a list
    uint16_t m_Mask;     // 0xFFFF: the whole register
};

extern const CSavedRegister SAVED_REGISTERS_ALDER[];
extern const CSavedRegister SAVED_REGISTERS_BERYL[];
extern const CSavedRegister SAVED_REGISTERS_CINDER_EXTRA[];
extern const CSavedRegister SAVED_REGISTERS_DUNLIN_EXTRA[];

// Entries of a list before its end marker; 0 for no list.
uint32_t SavedRegisterCount(const CSavedRegister* list);

// Entries before the end marker.
constexpr uint32_t SAVED_REGISTERS_ALDER_COUNT = 28;
constexpr uint32_t SAVED_REGISTERS_BERYL_COUNT = 5;
constexpr uint32_t SAVED_REGISTERS_CINDER_EXTRA_COUNT = 4;
constexpr uint32_t SAVED_REGISTERS_DUNLIN_EXTRA_COUNT = 6;

// Words kept for the saved values; the longest pair of lists must fit.
constexpr uint32_t SAVED_VALUES_SIZE = 64;

// The settings SaveState read, as they leave the controller object and come
// back to it: the register set (layout) they were read in and the words in
// the order of the lists.
struct CSavedState {
    uint32_t m_RegisterSet = 0;
    uint32_t m_Count = 0;
    uint16_t m_Values[SAVED_VALUES_SIZE] = {};
};

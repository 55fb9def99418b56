/*
 * Defines the register lists that SaveState reads and RestoreState writes back, each one ended by
 * a -1 entry. There is one list per layout and one extra list per dual-mode family. Compile-time
 * checks tie the counts in the header to the lists and make sure every pair fits the saved-value
 * array.
 */
#include "powermicro/saved_registers.h"

namespace {

constexpr uint16_t WHOLE = 0xFFFF;
// SavedRegisterCount, SaveRegisters and RestoreRegisters all stop at this entry, so every list
// needs it last.
constexpr CSavedRegister LIST_END = {-1, 0};

}  // namespace

// Only the enable bit of the Alder control register belongs to the settings;
// its other bits are the controller's own state.
const CSavedRegister SAVED_REGISTERS_ALDER[] = {
    {0x16, 0x0001}, {0x1C, WHOLE}, {0x1E, WHOLE}, {0x20, WHOLE}, {0x22, WHOLE}, {0x24, WHOLE},
    {0x26, WHOLE},  {0x28, WHOLE}, {0x2A, WHOLE}, {0x2C, WHOLE}, {0x2E, WHOLE}, {0x30, WHOLE},
    {0x32, WHOLE},  {0x34, WHOLE}, {0x36, WHOLE}, {0x38, WHOLE}, {0x3A, WHOLE}, {0x3C, WHOLE},
    {0x3E, WHOLE},  {0x40, WHOLE}, {0x42, WHOLE}, {0x44, WHOLE}, {0x46, WHOLE}, {0x4E, WHOLE},
    {0x52, WHOLE},  {0x50, WHOLE}, {0x5A, WHOLE}, {0x1A, WHOLE}, LIST_END};

const CSavedRegister SAVED_REGISTERS_BERYL[] = {{0x2C, WHOLE}, {0x30, WHOLE}, {0x2E, WHOLE},
                                                {0x1C, WHOLE}, {0x1A, WHOLE}, LIST_END};

// These family registers are read in addition to a layout's list. Their words share the same
// saved-value array, one word per entry.
const CSavedRegister SAVED_REGISTERS_CINDER_EXTRA[] = {
    {0x6C, WHOLE}, {0x6E, WHOLE}, {0x70, WHOLE}, {0x72, WHOLE}, LIST_END};

const CSavedRegister SAVED_REGISTERS_DUNLIN_EXTRA[] = {{0x02, WHOLE}, {0x6C, WHOLE}, {0x6E, WHOLE}, {0x70, WHOLE},
                                                       {0x72, WHOLE}, {0x76, WHOLE}, LIST_END};

// A null list counts as 0, which is how a family without extra registers adds nothing to the
// expected total in SetSavedState.
uint32_t SavedRegisterCount(const CSavedRegister* list) {
    uint32_t count = 0;
    for (; list != nullptr && list->m_Register != -1; ++list) ++count;
    return count;
}

// The +1 accounts for the end marker. Adding or removing an entry without changing its count in
// the header stops the build.
static_assert(sizeof SAVED_REGISTERS_ALDER == (SAVED_REGISTERS_ALDER_COUNT + 1) * sizeof(CSavedRegister) &&
                  sizeof SAVED_REGISTERS_BERYL == (SAVED_REGISTERS_BERYL_COUNT + 1) * sizeof(CSavedRegister) &&
                  sizeof SAVED_REGISTERS_CINDER_EXTRA ==
                      (SAVED_REGISTERS_CINDER_EXTRA_COUNT + 1) * sizeof(CSavedRegister) &&
                  sizeof SAVED_REGISTERS_DUNLIN_EXTRA ==
                      (SAVED_REGISTERS_DUNLIN_EXTRA_COUNT + 1) * sizeof(CSavedRegister),
              "the counts match the lists");
// The largest pair is Alder with the Dunlin extras: 28 + 6 = 34 words, which fits within 64.
static_assert(SAVED_REGISTERS_ALDER_COUNT + SAVED_REGISTERS_DUNLIN_EXTRA_COUNT <= SAVED_VALUES_SIZE &&
                  SAVED_REGISTERS_ALDER_COUNT + SAVED_REGISTERS_CINDER_EXTRA_COUNT <= SAVED_VALUES_SIZE,
              "the saved values hold every list pair");

// The update sequence as its debug log tells it. CKestrelFlash::DoFlash walks
// these steps and logs their lines; kestrel-host reads the same lines back to
// show the installation's progress. Header only: the host links none of the
// plug-in's code.
#pragma once

#include <cstddef>

// In the order the sequence runs them.
enum class FlashStep {
    Starting,  // no line of the sequence logged yet
    Checking,  // waiting for the management processor to answer
    Halting,
    SavingSettings,
    Unlocking,
    Flashing,
    Resetting,
    RestoringSettings,
    Resuming,
    Finished,  // the sequence ended with TRUE
    Failed,    // ... with FALSE
};

struct FlashStepText {
    FlashStep step;
    const char* logLine;       // logged as the step begins, without its line end
    const char* failureLine;   // logged when the step's action fails
    const wchar_t* message;    // the user's message when it fails
    const char* progressName;  // how the host shows the step
};

// nullptr where a step has no such text. The management processor's check
// has three messages of its own; the end of the sequence fails no action.
inline constexpr FlashStepText FLASH_STEPS[] = {
    {FlashStep::Starting, nullptr, nullptr, nullptr, "starting"},
    {FlashStep::Checking, "CKestrelFlash::DoFlash()", nullptr, nullptr, "checking the management processor"},
    {FlashStep::Halting, "CKestrelFlash::DoFlash: Halting Orla access to the PIC",
     "CKestrelFlash::DoFlash: Halt failed", L"Unable to halt access to the Power Management Controller!", "halting"},
    {FlashStep::SavingSettings, "CKestrelFlash::DoFlash: Saving state", "CKestrelFlash::DoFlash: SaveState failed",
     L"Unable to save current configuration!", "saving settings"},
    {FlashStep::Unlocking, "CKestrelFlash::DoFlash: Unlocking PIC", "CKestrelFlash::DoFlash: Unlock failed",
     L"Could not unlock the Power Management Controller!", "unlocking"},
    {FlashStep::Flashing, "CKestrelFlash::DoFlash: Flashing PIC", "CKestrelFlash::DoFlash: Flash failed",
     L"Unable to flash the Power Management Controller!", "flashing"},
    {FlashStep::Resetting, "CKestrelFlash::DoFlash: Resetting PIC", "CKestrelFlash::DoFlash: Reset failed",
     L"Unable to reset the Power Management Controller!", "resetting"},
    {FlashStep::RestoringSettings, "CKestrelFlash::DoFlash: Restoring state",
     "CKestrelFlash::DoFlash: RestoreState failed", L"Unable to restore original configuration!", "restoring settings"},
    {FlashStep::Resuming, "CKestrelFlash::DoFlash: Resuming Orla access to the PIC",
     "CKestrelFlash::DoFlash: Resume failed", L"Unable to resume access to the Power Management Controller!",
     "resuming"},
    {FlashStep::Finished, "CKestrelFlash::DoFlash: All done (Result = TRUE)", nullptr, nullptr, "finished"},
    {FlashStep::Failed, "CKestrelFlash::DoFlash: All done (Result = FALSE)", nullptr, nullptr, "failed"},
};

inline constexpr size_t FLASH_STEP_COUNT = sizeof(FLASH_STEPS) / sizeof(FLASH_STEPS[0]);

constexpr bool IsEachStepAtItsIndex() {
    for (size_t i = 0; i < FLASH_STEP_COUNT; ++i) {
        if (static_cast<size_t>(FLASH_STEPS[i].step) != i) return false;
    }
    return FLASH_STEP_COUNT == static_cast<size_t>(FlashStep::Failed) + 1;
}
static_assert(IsEachStepAtItsIndex(), "FLASH_STEPS lists every step once, in the order of FlashStep");

constexpr const FlashStepText& GetFlashStep(FlashStep step) { return FLASH_STEPS[static_cast<size_t>(step)]; }

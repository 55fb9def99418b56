// What `steps` writes: the update's steps as the plug-in logs them, for
// scripts that follow or check its debug log without copying its wording.
#pragma once

#include <string>

// One JSON array on one line, ending in '\n': per step, in the order the
// update runs them, its name (as `install --json` reports lastStep), the
// line it logs as it begins, the line it logs when it fails and the user's
// message then; null where the step has none.
std::string FormatStepsJson();

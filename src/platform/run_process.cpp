/*
 * Picks between the two argument forms of os::RunProcess, always with the five-minute timeout.
 */
#include "platform/run_process.h"

#include "os/process.h"

uint32_t RunProcess(const CWString& first, const CWString& second) {
    if (!second.IsEmpty()) return os::RunProcess(first.GetBuffer(), second.GetBuffer(), RUNPROCESS_TIMEOUT_MS);
    return os::RunProcess(nullptr, first.GetBuffer(), RUNPROCESS_TIMEOUT_MS);
}

// Starting a program hidden and waiting for its exit code.
#pragma once

#include <cstdint>

#include "foundation/wide_string.h"

constexpr uint32_t RUNPROCESS_TIMEOUT_MS = 300000;

// With a non-empty second string, the first is the application name and the
// second the command line; otherwise the first is the whole command line.
// Returns the exit code, 1460 when the program did not finish within five
// minutes (it keeps running), or the system error when it could not start.
uint32_t RunProcess(const CWString& first, const CWString& second);

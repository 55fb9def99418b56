// The firmware flash debug log: one file per process, always on.
#pragma once

#include <string>

// Appends one printf-style message (narrow text; pass a CWString through its
// GetNarrow). A null format closes the log. Never throws: a message that
// cannot be written for lack of memory is dropped.
void DebugLog(const char* format, ...) noexcept
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The default log path for a system directory: its drive (first two
// characters) followed by "\MRXSYSTEM\log\flash.debug.log".
std::string DefaultLogPath(const char* systemDirectory);

// Bringing the system I/O driver's file from a network share into the
// drivers directory.
#pragma once

#include "foundation/wide_string.h"

enum class SysioFileState { Identical, Differs, Unreadable };

// Reads both files side by side in 16 KiB chunks. A missing target differs;
// a file that cannot be opened or read is unreadable.
SysioFileState CompareSysioFile(const CWString& source, const CWString& target);

// Makes a read-only target replaceable and copies source over it.
bool CopySysioFile(const CWString& source, const CWString& target);

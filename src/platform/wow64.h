// WOW64 detection and file-system redirection. Builds other than the 32-bit
// Windows one answer false.
#pragma once

bool IsWow64();
bool EnableFsRedirection(bool enable);

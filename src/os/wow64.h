// WOW64: a 32-bit process on 64-bit Windows. Other builds answer "no".
#pragma once

namespace os {

// Calls IsWow64Process for the current process, looked up in kernel32 at run
// time. False when the entry point is missing; otherwise true with the flag.
bool QueryWow64Process(bool* isWow64);

// Calls Wow64EnableWow64FsRedirection, looked up on first use. False when
// the entry point is missing; otherwise true with its result.
bool CallEnableFsRedirection(bool enable, bool* result);

}  // namespace os

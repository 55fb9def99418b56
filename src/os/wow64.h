// WOW64: a 32-bit process on 64-bit Windows. Other builds answer "no".
#pragma once

namespace os {

// Calls IsWow64Process for the current process, looked up in kernel32 at run
// time. False when the entry point is missing; otherwise true with the flag.
bool QueryWow64Process(bool* isWow64);

// Calls Wow64EnableWow64FsRedirection, looked up on first use. False when
// the entry point is missing; otherwise true with its result.
bool CallEnableFsRedirection(bool enable, bool* result);

// File-system redirection off for the calling thread while the object lives
// (Wow64DisableWow64FsRedirection), and afterwards back to what it was before
// (Wow64RevertWow64FsRedirection): it nests, and a thread that had switched
// redirection off keeps it off. Outside WOW64 it does nothing.
class CFsRedirectionOff {
public:
    CFsRedirectionOff();
    ~CFsRedirectionOff();
    CFsRedirectionOff(const CFsRedirectionOff&) = delete;
    CFsRedirectionOff& operator=(const CFsRedirectionOff&) = delete;

    // True when redirection was switched off here and goes back when the
    // object goes.
    bool IsActive() const { return m_Active; }

private:
    void* m_pOldValue = nullptr;  // the system's token of the state before
    bool m_Active = false;
};

// Tests only. POSIX: the process behaves as a 32-bit one on 64-bit Windows:
// IsWow64Process says so, and while a thread has redirection on, its paths
// into the Windows directory's "system32" lead to "syswow64" instead.
// Windows: nothing (the system decides). Set it while no other thread runs.
void SetWow64ForTesting(bool isWow64);

}  // namespace os

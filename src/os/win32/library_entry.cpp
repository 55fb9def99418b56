/*
 * Passes the library's process attach and detach notifications on to OnLibraryAttach and
 * OnLibraryDetach, and ignores thread notifications.
 */
#include "os/library_entry.h"
#include "os/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        OnLibraryAttach();
    } else if (reason == DLL_PROCESS_DETACH) {
        OnLibraryDetach();
    }
    return TRUE;
}

// The plug-in as the host sees it: loaded from the host's own directory, and
// its three exports with the host's buffers.
#pragma once

#include <cstdint>
#include <string>

#include "component/host_abi.h"
#include "os/library.h"

// Where the plug-in must be: beside the host's own executable, because the
// plug-in reads its package files from the host program's directory.
std::wstring GetPluginPath();
// The host's own directory with a trailing backslash, where the plug-in
// looks for its package files.
std::wstring GetHostDirectory();

class CHostPlugin {
public:
    // Loads the plug-in at path and finds all three exports. On failure,
    // error says why in a sentence for the user.
    bool Load(const std::wstring& path, std::string* error);
    // Unloads the plug-in, which tears down whatever it still holds.
    void Unload();

    // The export's result; the version is stored even when it is 0.
    uint32_t GetInterfaceVersion(uint32_t* version);
    // False when the plug-in did not answer the property (result 0).
    bool GetText(uint32_t property, std::wstring* text);
    bool GetFlag(uint32_t property, bool* flag);
    bool GetInstallState(uint32_t* state, std::wstring* message);
    // Install with the host's output function; message receives the text
    // the plug-in left in the message buffer.
    uint32_t Install(std::wstring* message);

private:
    os::CLibrary m_Library;
    GetInterfaceVersionFn m_pGetInterfaceVersion = nullptr;
    GetPropertyFn m_pGetProperty = nullptr;
    InstallFn m_pInstall = nullptr;
};

// The install state's name ("MRXSTATE_UNKNOWN"), or "" for a value outside 1 to 8.
const char* GetInstallStateName(uint32_t state);

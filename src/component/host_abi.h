// The deployment host's interface: the three exports, their codes and the
// install-state record. Shared by the plug-in and kestrel-host.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    MRXPROP_NAME = 1,
    MRXPROP_DESCRIPTION = 2,
    MRXPROP_VERSIONCURRENT = 3,
    MRXPROP_VERSIONNEW = 4,
    MRXPROP_INSTALLSTATE = 5,
    MRXPROP_SUPPORTSILENTINSTALL = 6,
    MRXPROP_SUPPORTSILENTUPDATE = 7,
    MRXPROP_SUPPORTDOWNGRADE = 8,
    MRXPROP_SETLOGSTRUCT = 9,
};

enum : uint32_t {
    MRXSTATE_INSTALLEDSAME = 1,
    MRXSTATE_INSTALLEDOLDER = 2,
    MRXSTATE_INSTALLEDNEWER = 3,
    MRXSTATE_INSTALLEDNOTNEEDED = 4,
    MRXSTATE_NOTINSTALLEDNEEDED = 5,
    MRXSTATE_NOTINSTALLEDNOTNEEDED = 6,
    MRXSTATE_INSTALLNOTALLOWED = 7,
    MRXSTATE_UNKNOWN = 8,
};

// Results of Install.
enum : uint32_t {
    MRXINSTALL_FAILED = 0,
    MRXINSTALL_DISCOVERED = 1,
    MRXINSTALL_UPDATED = 2,
};

constexpr uint32_t MRX_INTERFACE_VERSION = 100;

// The buffers the host hands over. The plug-in copies whole texts; these are
// the sizes kestrel-host allocates and the plug-in's copies are bounded by.
constexpr uint32_t MRX_TEXT_CHARS = 1024;

// Install state followed, from byte 4 on, by a NUL-terminated wide message.
struct MrxInstallState {
    uint32_t state;
    wchar_t message[MRX_TEXT_CHARS];
};
static_assert(offsetof(MrxInstallState, message) == 4, "the host reads the message from byte 4 of the record");

// printf-like; the plug-in always calls it with L"%s\n" and one wide text
// ("%s" takes wide text, as on Windows).
typedef int (*MrxOutputFunction)(const wchar_t* format, ...);

typedef uint32_t (*GetInterfaceVersionFn)(uint32_t* version);
typedef uint32_t (*GetPropertyFn)(uint32_t property, void* buffer, uint32_t value, void* pointer);
typedef uint32_t (*InstallFn)(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2,
                              void* pointer);

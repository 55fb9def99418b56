/*
 * Finds and loads the plug-in beside the host executable, then calls its three exports with
 * buffers the host owns. Load must succeed before any Get or Install call, because those call the
 * stored function pointers directly. Every text result is cut at MRX_TEXT_CHARS - 1 characters,
 * whatever the plug-in wrote.
 */
#include "host/host_plugin.h"

#include <memory>

#include "host/text_output.h"
#include "os/file.h"
#include "os/process.h"
#include "os/utf8.h"

std::wstring GetHostDirectory() {
    std::wstring path = os::GetModuleFileName();
    // Only a backslash counts as a separator. With none, the result is empty and later names
    // become relative to the current directory.
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Joining the empty wide literal with the macro makes the whole name a wide string.
std::wstring GetPluginPath() { return GetHostDirectory() + L"" KESTREL_PLUGIN_FILE; }

bool CHostPlugin::Load(const std::wstring& path, std::string* error) {
    std::string shown = os::WideToUtf8(path);
    // The existence check comes first so a missing file gets its own message, apart from a load
    // failure.
    if (!os::FileExists(path.c_str())) {
        *error = "the plug-in " + shown + " was not found";
        return false;
    }
    std::string reason;
    if (!m_Library.Load(path.c_str(), &reason)) {
        *error = "cannot load the plug-in " + shown + ": " + reason;
        return false;
    }
    m_pGetInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(m_Library.GetSymbol("GetInterfaceVersion"));
    m_pGetProperty = reinterpret_cast<GetPropertyFn>(m_Library.GetSymbol("GetProperty"));
    m_pInstall = reinterpret_cast<InstallFn>(m_Library.GetSymbol("Install"));
    // Only the first missing export is named, in the order the exports were looked up.
    const char* missing = m_pGetInterfaceVersion == nullptr ? "GetInterfaceVersion"
                          : m_pGetProperty == nullptr       ? "GetProperty"
                          : m_pInstall == nullptr           ? "Install"
                                                            : nullptr;
    if (missing != nullptr) {
        *error = "the plug-in " + shown + " does not export " + missing;
        // Unload clears the pointers already found, so a failed Load leaves no half-usable
        // plug-in.
        Unload();
        return false;
    }
    return true;
}

void CHostPlugin::Unload() {
    m_pGetInterfaceVersion = nullptr;
    m_pGetProperty = nullptr;
    m_pInstall = nullptr;
    m_Library.Unload();
}

uint32_t CHostPlugin::GetInterfaceVersion(uint32_t* version) {
    *version = 0;
    return m_pGetInterfaceVersion(version);
}

bool CHostPlugin::GetText(uint32_t property, std::wstring* text) {
    // After the call, the last element is forced to the terminator. A plug-in that fills the whole
    // buffer then still yields a bounded string.
    auto buffer = std::make_unique<wchar_t[]>(MRX_TEXT_CHARS);  // zeroed
    uint32_t result = m_pGetProperty(property, buffer.get(), 0, nullptr);
    buffer[MRX_TEXT_CHARS - 1] = L'\0';
    *text = buffer.get();
    return result != 0;
}

bool CHostPlugin::GetFlag(uint32_t property, bool* flag) {
    // The value starts at 0, so a plug-in that does not write it reads as false.
    uint32_t value = 0;
    uint32_t result = m_pGetProperty(property, &value, 0, nullptr);
    *flag = value != 0;
    return result != 0;
}

bool CHostPlugin::GetInstallState(uint32_t* state, std::wstring* message) {
    auto record = std::make_unique<MrxInstallState>();  // zeroed
    uint32_t result = m_pGetProperty(MRXPROP_INSTALLSTATE, record.get(), 0, nullptr);
    record->message[MRX_TEXT_CHARS - 1] = L'\0';
    *state = record->state;
    *message = record->message;
    return result != 0;
}

uint32_t CHostPlugin::Install(std::wstring* message) {
    auto buffer = std::make_unique<wchar_t[]>(MRX_TEXT_CHARS);
    uint32_t result = m_pInstall(0, HostOutput, buffer.get(), 0, nullptr);
    buffer[MRX_TEXT_CHARS - 1] = L'\0';
    *message = buffer.get();
    return result;
}

const char* GetInstallStateName(uint32_t state) {
    static const char* const NAMES[] = {
        "",
        "MRXSTATE_INSTALLEDSAME",
        "MRXSTATE_INSTALLEDOLDER",
        "MRXSTATE_INSTALLEDNEWER",
        "MRXSTATE_INSTALLEDNOTNEEDED",
        "MRXSTATE_NOTINSTALLEDNEEDED",
        "MRXSTATE_NOTINSTALLEDNOTNEEDED",
        "MRXSTATE_INSTALLNOTALLOWED",
        "MRXSTATE_UNKNOWN",
    };
    // Index 0 holds "", so both state 0 and any value above 8 give the empty name.
    return state < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[state] : "";
}

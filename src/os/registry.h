// Registry keys: connect to a machine's predefined root, open and create
// keys below it, DWORD values, subkey enumeration, deletion, and the key's
// access list. Windows: the real registry; POSIX: the simulated server's.
// Results are Windows error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/process.h"  // WIN_ERROR_INSUFFICIENT_BUFFER

namespace os {

constexpr uint32_t WIN_KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t WIN_KEY_READ_WRITE_DAC = 0x60019;  // KEY_READ | WRITE_DAC

enum class RegistryRoot { LocalMachine, CurrentUser, ClassesRoot, Users };

struct RegistryKeyState;  // the backend's own

// One open key or connected root (RegCloseKey when the object goes).
class CRegistryKey {
public:
    CRegistryKey();
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    bool IsOpen() const;
    // RegCloseKey; 0 or the error. Not open: 0.
    uint32_t Close();

    // RegConnectRegistryW: a root of a machine (empty or null: this one).
    uint32_t Connect(const wchar_t* machine, RegistryRoot root);
    // RegOpenKeyExW below an open key.
    uint32_t Open(const CRegistryKey& parent, const wchar_t* path, uint32_t access);
    // RegCreateKeyExW below an open key: no class, REG_OPTION_NON_VOLATILE,
    // KEY_ALL_ACCESS.
    uint32_t Create(const CRegistryKey& parent, const wchar_t* path);

    // RegSetValueExW with REG_DWORD and 4 bytes.
    uint32_t SetDword(const wchar_t* name, uint32_t value);
    // RegQueryValueExW of a REG_DWORD value; WIN_ERROR_FILE_NOT_FOUND when there
    // is none, WIN_ERROR_INVALID_DATA when it has another type.
    uint32_t QueryDword(const wchar_t* name, uint32_t* value);
    // RegEnumKeyW into a buffer of `capacity` characters; WIN_ERROR_NO_MORE_ITEMS
    // (259) past the last subkey.
    uint32_t EnumerateSubkey(uint32_t index, uint32_t capacity, std::wstring* name);
    // RegDeleteKeyW of a subkey without subkeys of its own.
    uint32_t DeleteSubkey(const wchar_t* path);

    // RegGetKeySecurity with DACL_SECURITY_INFORMATION: without a buffer it
    // answers WIN_ERROR_INSUFFICIENT_BUFFER and the size the descriptor needs.
    uint32_t GetSecuritySize(uint32_t* size);
    uint32_t GetSecurity(void* buffer, uint32_t size);
    // A new absolute security descriptor (revision 1) whose access list is
    // present and null, checked for validity, written with
    // DACL_SECURITY_INFORMATION: anyone may change or delete the key.
    uint32_t SetNullAccessList();
    // RegSetKeySecurity with DACL_SECURITY_INFORMATION: the access list of a
    // descriptor that GetSecurity read, given back.
    uint32_t SetSecurity(const void* descriptor, uint32_t size);

private:
    std::unique_ptr<RegistryKeyState> m_pState;
};

}  // namespace os

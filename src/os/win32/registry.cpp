/*
 * Wraps a registry key handle in CRegistryKey, which owns it through a heap-allocated
 * RegistryKeyState that closes the key when destroyed. A key is first reached with Connect on a
 * predefined root, local or remote, and deeper keys come from Open or Create on an open parent.
 * Open and Create give up the object's old key only after the new one is in hand, so a failed call
 * leaves the object as it was. The other methods act on the held key, return Win32 error codes and
 * report WIN_ERROR_INVALID_HANDLE when no key is open.
 */
#include "os/registry.h"

#include "os/process.h"
#include "os/win32/windows_api.h"

namespace os {

struct RegistryKeyState {
    HKEY key = nullptr;
    ~RegistryKeyState() {
        if (key != nullptr) RegCloseKey(key);
    }
};

namespace {

// Maps the portable root to its predefined handle; a value outside the four cases gives null,
// which Connect reports as an invalid handle.
HKEY RootKey(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryRoot::ClassesRoot:
            return HKEY_CLASSES_ROOT;
        case RegistryRoot::Users:
            return HKEY_USERS;
    }
    return nullptr;
}

// Takes ownership of an open key into *state, replacing what it held; if the holder cannot be
// allocated, the key is closed here so it is not left open.
uint32_t Adopt(HKEY key, std::unique_ptr<RegistryKeyState>* state) {
    std::unique_ptr<RegistryKeyState> made(new (std::nothrow) RegistryKeyState);
    if (!made) {
        RegCloseKey(key);
        return WIN_ERROR_NOT_ENOUGH_MEMORY;
    }
    made->key = key;
    *state = std::move(made);
    return WIN_ERROR_SUCCESS;
}

}  // namespace

CRegistryKey::CRegistryKey() = default;
CRegistryKey::~CRegistryKey() = default;

bool CRegistryKey::IsOpen() const { return m_pState != nullptr; }

// When RegCloseKey fails, the error is returned and the key stays held; the handle is nulled
// before the reset so the holder's destructor does not close it a second time.
uint32_t CRegistryKey::Close() {
    if (!m_pState) return WIN_ERROR_SUCCESS;
    LONG error = RegCloseKey(m_pState->key);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    m_pState->key = nullptr;
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

uint32_t CRegistryKey::Connect(const wchar_t* machine, RegistryRoot root) {
    Close();
    m_pState.reset();
    HKEY predefined = RootKey(root);
    if (predefined == nullptr) return WIN_ERROR_INVALID_HANDLE;
    HKEY key = nullptr;
    // An empty machine name counts as the local machine, like null.
    const wchar_t* name = machine != nullptr && *machine != L'\0' ? machine : nullptr;
    LONG error = RegConnectRegistryW(name, predefined, &key);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    return Adopt(key, &m_pState);
}

uint32_t CRegistryKey::Open(const CRegistryKey& parent, const wchar_t* path, uint32_t access) {
    if (!parent.m_pState) return WIN_ERROR_INVALID_HANDLE;
    HKEY key = nullptr;
    // Opened before this key lets go of its own, which may be the parent.
    LONG error = RegOpenKeyExW(parent.m_pState->key, path, 0, access, &key);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    Close();
    m_pState.reset();
    return Adopt(key, &m_pState);
}

// Opens the subkey, creating it first if it is absent, as a persistent key with full access.
uint32_t CRegistryKey::Create(const CRegistryKey& parent, const wchar_t* path) {
    if (!parent.m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (path == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(parent.m_pState->key, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    Close();
    m_pState.reset();
    return Adopt(key, &m_pState);
}

uint32_t CRegistryKey::SetDword(const wchar_t* name, uint32_t value) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    DWORD data = value;
    return static_cast<uint32_t>(
        RegSetValueExW(m_pState->key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

// Succeeds only for a REG_DWORD of exactly four bytes: a larger value comes back as
// ERROR_MORE_DATA and, like a wrong type or a shorter size, is reported as invalid data. A null
// value pointer only checks the value.
uint32_t CRegistryKey::QueryDword(const wchar_t* name, uint32_t* value) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    LONG error = RegQueryValueExW(m_pState->key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (error == ERROR_MORE_DATA) return WIN_ERROR_INVALID_DATA;
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    if (type != REG_DWORD || size != sizeof data) return WIN_ERROR_INVALID_DATA;
    if (value != nullptr) *value = data;
    return WIN_ERROR_SUCCESS;
}

// capacity counts characters including the terminating NUL, so a 7-character name needs 8; zero is
// refused before the call. Past the last subkey, the API's ERROR_NO_MORE_ITEMS is passed on.
uint32_t CRegistryKey::EnumerateSubkey(uint32_t index, uint32_t capacity, std::wstring* name) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (capacity == 0) return WIN_ERROR_MORE_DATA;
    std::wstring buffer(capacity, L'\0');
    LONG error = RegEnumKeyW(m_pState->key, index, &buffer[0], capacity);
    if (error != ERROR_SUCCESS) return static_cast<uint32_t>(error);
    buffer.resize(wcsnlen(buffer.c_str(), capacity));
    if (name != nullptr) *name = buffer;
    return WIN_ERROR_SUCCESS;
}

uint32_t CRegistryKey::DeleteSubkey(const wchar_t* path) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (path == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    return static_cast<uint32_t>(RegDeleteKeyW(m_pState->key, path));
}

// Asks for the DACL with no buffer, so the expected result is ERROR_INSUFFICIENT_BUFFER together
// with the needed size; that code is returned as is, and the size is stored whatever the result.
uint32_t CRegistryKey::GetSecuritySize(uint32_t* size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    DWORD needed = 0;
    LONG error = RegGetKeySecurity(m_pState->key, DACL_SECURITY_INFORMATION, nullptr, &needed);
    if (size != nullptr) *size = needed;
    return static_cast<uint32_t>(error);
}

uint32_t CRegistryKey::GetSecurity(void* buffer, uint32_t size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    DWORD length = size;
    return static_cast<uint32_t>(RegGetKeySecurity(m_pState->key, DACL_SECURITY_INFORMATION,
                                                   static_cast<PSECURITY_DESCRIPTOR>(buffer), &length));
}

// Builds a descriptor whose DACL is present but null, which Windows treats as granting all access,
// and applies it to the key.
uint32_t CRegistryKey::SetNullAccessList() {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return GetLastError();
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE)) return GetLastError();
    if (!IsValidSecurityDescriptor(&descriptor)) return WIN_ERROR_INVALID_PARAMETER;
    return static_cast<uint32_t>(RegSetKeySecurity(m_pState->key, DACL_SECURITY_INFORMATION, &descriptor));
}

uint32_t CRegistryKey::SetSecurity(const void* descriptor, uint32_t size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (descriptor == nullptr || size == 0) return WIN_ERROR_INVALID_PARAMETER;
    // The API takes a non-const pointer, hence the cast; only the DACL part of the descriptor is
    // applied.
    PSECURITY_DESCRIPTOR copy = const_cast<void*>(descriptor);
    if (!IsValidSecurityDescriptor(copy)) return WIN_ERROR_INVALID_PARAMETER;
    return static_cast<uint32_t>(RegSetKeySecurity(m_pState->key, DACL_SECURITY_INFORMATION, copy));
}

}  // namespace os

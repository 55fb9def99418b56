// One registry key of the local or a remote machine, for installing and
// removing the system I/O driver's service.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/wide_string.h"
#include "os/registry.h"

class CRegKey {
public:
    // A key on a machine (empty: this one), below HKEY_LOCAL_MACHINE.
    CRegKey(const CWString& machine, const CWString& path);
    // A key of this machine below another root.
    CRegKey(os::RegistryRoot root, const CWString& path);
    ~CRegKey();
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // True when the key exists and opened with full access.
    bool Open();
    // True when the key was opened or created.
    bool Create();
    // Closes the key, then the machine's root.
    void Close();

    // Creates the key and writes a REG_DWORD value.
    bool SetDword(const CWString& name, uint32_t value);
    // Reads a REG_DWORD value of the key; false when it has none.
    bool GetDword(const CWString& name, uint32_t* value);
    // DeleteTree of the key's own root and path.
    bool DeleteKey();
    // Deletes a key with all its subkeys, deepest first. A key whose
    // deletion is refused gets a null access list (GrantAccess) and one more
    // attempt; when that fails too, its own access list comes back.
    bool DeleteTree(os::RegistryRoot root, const CWString& path);
    // Replaces the key's access list by a null one: anyone may change or
    // delete it.
    bool GrantAccess(os::RegistryRoot root, const CWString& path);
    // The same, handing out the descriptor that held the access list before.
    bool GrantAccess(os::RegistryRoot root, const CWString& path, std::vector<uint8_t>* original);
    // Writes back an access list that GrantAccess replaced.
    bool RestoreAccess(os::RegistryRoot root, const CWString& path, const std::vector<uint8_t>& original);

private:
    bool Connect();
    // The key opened for its access list (KEY_READ | WRITE_DAC).
    bool OpenSecurity(os::RegistryRoot root, const CWString& path, os::CRegistryKey* connected, os::CRegistryKey* key);
    bool DeleteTree(os::RegistryRoot root, const CWString& path, bool accessGranted);

    os::RegistryRoot m_Root;
    os::CRegistryKey m_Key;
    os::CRegistryKey m_ConnectedRoot;
    CWString m_Machine;
    CWString m_Path;
    uint32_t m_Access;
};

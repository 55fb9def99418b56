#include "platform/registry_key.h"

#include <string>
#include <vector>

#include "os/process.h"

namespace {

constexpr uint32_t SUBKEY_NAME_CHARS = 260;

}  // namespace

CRegKey::CRegKey(const CWString& machine, const CWString& path)
    : m_Root(os::RegistryRoot::LocalMachine), m_Machine(machine), m_Path(path), m_Access(os::WIN_KEY_ALL_ACCESS) {}

CRegKey::CRegKey(os::RegistryRoot root, const CWString& path)
    : m_Root(root), m_Path(path), m_Access(os::WIN_KEY_ALL_ACCESS) {}

CRegKey::~CRegKey() { Close(); }

bool CRegKey::Connect() {
    return m_ConnectedRoot.Connect(m_Machine.IsEmpty() ? nullptr : m_Machine.GetBuffer(), m_Root) ==
           os::WIN_ERROR_SUCCESS;
}

bool CRegKey::Open() {
    Close();
    if (m_Path.IsEmpty()) return false;
    if (!Connect()) return false;
    if (m_Key.Open(m_ConnectedRoot, m_Path.GetBuffer(), m_Access) != os::WIN_ERROR_SUCCESS) {
        Close();
        return false;
    }
    return true;
}

bool CRegKey::Create() {
    Close();
    if (m_Path.IsEmpty()) return false;
    // A failed connection shows as a failed creation below it.
    Connect();
    if (m_Key.Create(m_ConnectedRoot, m_Path.GetBuffer()) != os::WIN_ERROR_SUCCESS) {
        Close();
        return false;
    }
    return true;
}

void CRegKey::Close() {
    m_Key.Close();
    m_ConnectedRoot.Close();
}

bool CRegKey::SetDword(const CWString& name, uint32_t value) {
    if (!Create()) return false;
    const bool written = m_Key.SetDword(name.GetBuffer(), value) == os::WIN_ERROR_SUCCESS;
    Close();
    return written;
}

bool CRegKey::GetDword(const CWString& name, uint32_t* value) {
    if (!Open()) return false;
    const bool read = m_Key.QueryDword(name.GetBuffer(), value) == os::WIN_ERROR_SUCCESS;
    Close();
    return read;
}

bool CRegKey::DeleteKey() { return DeleteTree(m_Root, m_Path); }

bool CRegKey::DeleteTree(os::RegistryRoot root, const CWString& path) { return DeleteTree(root, path, false); }

// Subkeys always come back at index 0 while the ones before are being
// deleted, so a subkey that cannot be opened or deleted, or a failing
// enumeration, ends the deletion instead of asking for index 0 forever.
// Access is granted once per key: a key that stays protected is a failure.
bool CRegKey::DeleteTree(os::RegistryRoot root, const CWString& path, bool accessGranted) {
    if (!Open()) return false;

    for (;;) {
        std::wstring name;
        const uint32_t error = m_Key.EnumerateSubkey(0, SUBKEY_NAME_CHARS, &name);
        if (error == os::WIN_ERROR_NO_MORE_ITEMS) break;
        if (error != os::WIN_ERROR_SUCCESS) {
            Close();
            return false;
        }
        CWString subkeyPath = path + L"\\";
        subkeyPath.Append(name.c_str());
        // Every key deleted here lies below HKEY_LOCAL_MACHINE.
        CRegKey subkey(m_Machine, subkeyPath);
        if (!subkey.Open()) {
            Close();
            return false;
        }
        subkey.Close();
        if (!subkey.DeleteTree(subkey.m_Root, subkeyPath)) {
            Close();
            return false;
        }
    }

    const uint32_t error = m_ConnectedRoot.DeleteSubkey(path.GetBuffer());
    Close();
    if (error == os::WIN_ERROR_ACCESS_DENIED && !accessGranted) {
        // A key left open to everyone would be worse than one left behind:
        // whatever stops the deletion now, its own access list comes back.
        std::vector<uint8_t> original;
        const bool granted = GrantAccess(root, path, &original);
        CRegKey again(root, path);
        again.m_Machine = m_Machine;
        if (!again.Open()) {
            // Gone meanwhile, or still not to be opened: a key whose access
            // list can be written back is still there.
            return !(granted && RestoreAccess(root, path, original));
        }
        again.Close();
        const bool deleted = again.DeleteTree(root, path, true);
        if (!deleted && granted) RestoreAccess(root, path, original);
        return deleted;
    }
    return error == os::WIN_ERROR_SUCCESS;
}

bool CRegKey::OpenSecurity(os::RegistryRoot root, const CWString& path, os::CRegistryKey* connected,
                           os::CRegistryKey* key) {
    const wchar_t* machine = m_Machine.IsEmpty() ? nullptr : m_Machine.GetBuffer();
    if (connected->Connect(machine, root) != os::WIN_ERROR_SUCCESS) return false;
    return key->Open(*connected, path.GetBuffer(), os::WIN_KEY_READ_WRITE_DAC) == os::WIN_ERROR_SUCCESS;
}

bool CRegKey::GrantAccess(os::RegistryRoot root, const CWString& path) {
    std::vector<uint8_t> original;
    return GrantAccess(root, path, &original);
}

bool CRegKey::GrantAccess(os::RegistryRoot root, const CWString& path, std::vector<uint8_t>* original) {
    os::CRegistryKey connected;
    os::CRegistryKey key;
    if (!OpenSecurity(root, path, &connected, &key)) return false;

    uint32_t size = 0;
    if (key.GetSecuritySize(&size) != os::WIN_ERROR_INSUFFICIENT_BUFFER) return false;
    std::vector<uint8_t> descriptor(size, 0);
    if (key.GetSecurity(descriptor.data(), size) != os::WIN_ERROR_SUCCESS) return false;
    if (key.SetNullAccessList() != os::WIN_ERROR_SUCCESS) return false;
    original->swap(descriptor);
    return true;
}

bool CRegKey::RestoreAccess(os::RegistryRoot root, const CWString& path, const std::vector<uint8_t>& original) {
    if (original.empty()) return false;
    os::CRegistryKey connected;
    os::CRegistryKey key;
    if (!OpenSecurity(root, path, &connected, &key)) return false;
    return key.SetSecurity(original.data(), static_cast<uint32_t>(original.size())) == os::WIN_ERROR_SUCCESS;
}

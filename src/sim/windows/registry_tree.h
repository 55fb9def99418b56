// The simulated machine's registry: four predefined roots, keys below them
// with DWORD values, found without regard to case and listed in the order
// Windows lists them (by name, without regard to case). A key keeps a flag
// for an access list that was replaced by a null one; keys the fault plan
// names refuse deletion until then, or always.
//
// Keys are named in text as a root and a path: "HKLM\System\CurrentControlSet"
// (HKLM or HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER, HKCR or
// HKEY_CLASSES_ROOT, HKU or HKEY_USERS; without a root: HKLM).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace sim {

constexpr uint32_t REGISTRY_ROOTS = 4;  // the port's RegistryRoot order

// Windows error codes of the registry.
constexpr uint32_t REG_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t REG_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t REG_ERROR_INVALID_HANDLE = 6;
constexpr uint32_t REG_ERROR_INVALID_PARAMETER = 87;
constexpr uint32_t REG_ERROR_NO_MORE_ITEMS = 259;
constexpr uint32_t REG_ERROR_KEY_DELETED = 1018;

// "HKLM\path" taken apart: the root's number and the path's parts.
bool ParseKeyName(const std::string& name, uint32_t* root, std::vector<std::string>* parts);
std::string KeyName(uint32_t root, const std::vector<std::string>& parts);
// A '\'-separated path's parts, empty ones dropped.
std::vector<std::string> SplitKeyPath(const std::string& path);

class CRegistryTree {
public:
    CRegistryTree();
    ~CRegistryTree();
    CRegistryTree(const CRegistryTree&) = delete;
    CRegistryTree& operator=(const CRegistryTree&) = delete;

    // The wire's requests: root number and '\'-separated path.
    uint32_t Open(uint32_t root, const std::string& path) const;
    uint32_t Create(uint32_t root, const std::string& path);
    uint32_t SetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t value);
    uint32_t Enumerate(uint32_t root, const std::string& path, uint32_t index, std::string* subkey) const;
    // A key with subkeys, a root, a key `denied` names whose access list is
    // still the original one, or a key `refused` names cannot be deleted
    // (access denied).
    uint32_t Delete(uint32_t root, const std::string& path, const std::vector<std::string>& denied,
                    const std::vector<std::string>& refused);
    // The key's access list as a self-relative security descriptor.
    uint32_t Security(uint32_t root, const std::string& path, const std::vector<std::string>& denied,
                      std::vector<uint8_t>* descriptor) const;
    uint32_t SetNullAccessList(uint32_t root, const std::string& path);
    // A descriptor's access list written back: a present, non-null one
    // makes the key's the original one again.
    uint32_t SetSecurity(uint32_t root, const std::string& path, const std::vector<uint8_t>& descriptor);

    // For the machine's other models and for tests.
    bool Exists(uint32_t root, const std::string& path) const;
    bool Dword(uint32_t root, const std::string& path, const std::string& name, uint32_t* value) const;
    bool HasNullAccessList(uint32_t root, const std::string& path) const;
    // The key with everything below it; false when there is none.
    bool RemoveTree(uint32_t root, const std::string& path);
    // Every key by name ("HKLM\..."), parents first.
    std::vector<std::string> Keys() const;

    // {"keys": {"HKLM\\...": {"Value": 1, ...}, ...}, "nullAccessLists": [...]}
    nlohmann::json Save() const;
    // Adds the keys of such an object (the profile's "registry" object is
    // its "keys" part). False, with *error, for a bad name or value.
    bool AddKeys(const nlohmann::json& keys, std::string* error);
    bool Restore(const nlohmann::json& state, std::string* error);

private:
    struct CNode;
    CNode* Find(uint32_t root, const std::vector<std::string>& parts) const;
    std::unique_ptr<CNode> m_pRoots[REGISTRY_ROOTS];
};

}  // namespace sim

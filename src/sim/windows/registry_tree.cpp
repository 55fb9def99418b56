/*
 * Keeps an in-memory registry as four root nodes, each owning a tree of CNode children keyed by
 * their upper-cased names, so lookups ignore case while each node keeps the spelling it was
 * created with. Text paths are split on backslashes by SplitKeyPath and walked level by level by
 * Find. The wire-facing methods return Windows registry error codes, while Exists, Dword,
 * HasNullAccessList and RemoveTree answer with booleans. Delete and Security check the fault
 * plan's name lists through Names, and Security builds a self-relative descriptor whose shape
 * depends on the node's nullAccessList flag. Save, AddKeys and Restore move the tree to and from
 * JSON.
 */
#include "sim/windows/registry_tree.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"

namespace sim {

using nlohmann::json;

namespace {

// Indexed by root number. Both spellings are upper case, so ParseKeyName can compare them with the
// folded first part of a name.
const char* const ROOT_NAMES[REGISTRY_ROOTS] = {"HKLM", "HKCU", "HKCR", "HKU"};
const char* const ROOT_LONG_NAMES[REGISTRY_ROOTS] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                                                     "HKEY_USERS"};

// ParseKeyName and Create reject any single part longer than this.
constexpr size_t MAX_KEY_NAME = 255;

// Folded text is the map key for both subkeys and values, so "Software" and "SOFTWARE" reach the
// same node. The unsigned char cast keeps toupper's argument in range for bytes above 127.
std::string Fold(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Security descriptor pieces: a self-relative descriptor with only its
// access list.
constexpr uint16_t DACL_PRESENT = 0x0004;
constexpr uint16_t SELF_RELATIVE = 0x8000;
constexpr uint8_t ACCESS_ALLOWED = 0;
constexpr uint8_t ACCESS_DENIED = 1;
constexpr uint8_t CONTAINER_INHERIT = 0x02;
constexpr uint32_t WIN_KEY_ALL_ACCESS = 0xF003F;
constexpr uint32_t WIN_KEY_READ = 0x20019;
constexpr uint32_t WIN_DELETE = 0x10000;

// Little-endian, low byte first: 0x0104 becomes 04 01.
void Append16(std::vector<uint8_t>* out, uint16_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// Four bytes, low byte first: 20 becomes 14 00 00 00.
void Append32(std::vector<uint8_t>* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// S-1-<authority>-<sub>...
std::vector<uint8_t> Sid(uint8_t authority, std::initializer_list<uint32_t> subAuthorities) {
    // The SID is revision 1, the sub-authority count, then a six-byte authority with its value in
    // the last byte, then each sub-authority as four bytes. Sid(5, {32, 544}) is therefore 8 + 8 =
    // 16 bytes, and Sid(1, {0}) is 12.
    std::vector<uint8_t> sid = {1, static_cast<uint8_t>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t sub : subAuthorities) Append32(&sid, sub);
    return sid;
}

// An entry is a type byte, a flags byte, a 16-bit size, the mask and then the SID. The size covers
// the 8-byte header plus the SID, so a 12-byte SID gives 20.
void PutAce(std::vector<uint8_t>* acl, uint8_t type, uint32_t mask, const std::vector<uint8_t>& sid) {
    acl->push_back(type);
    acl->push_back(CONTAINER_INHERIT);
    Append16(acl, static_cast<uint16_t>(8 + sid.size()));
    Append32(acl, mask);
    acl->insert(acl->end(), sid.begin(), sid.end());
}

// The 20-byte header has its access-list offset set to 20, so the list follows at once. For a null
// access list the offset is 0 and those 20 bytes are all that is returned. With deletionDenied, a
// deny-DELETE entry for everyone is put ahead of the allow entries, and the entry count becomes 4.
std::vector<uint8_t> Descriptor(bool nullAccessList, bool deletionDenied) {
    std::vector<uint8_t> out = {1, 0};
    Append16(&out, DACL_PRESENT | SELF_RELATIVE);
    Append32(&out, 0);  // owner
    Append32(&out, 0);  // group
    Append32(&out, 0);  // system access list
    Append32(&out, nullAccessList ? 0 : 20);
    if (nullAccessList) return out;
    std::vector<uint8_t> aces;
    std::vector<uint8_t> everyone = Sid(1, {0});
    if (deletionDenied) PutAce(&aces, ACCESS_DENIED, WIN_DELETE, everyone);
    PutAce(&aces, ACCESS_ALLOWED, WIN_KEY_ALL_ACCESS, Sid(5, {32, 544}));  // administrators
    PutAce(&aces, ACCESS_ALLOWED, WIN_KEY_ALL_ACCESS, Sid(5, {18}));       // the system
    PutAce(&aces, ACCESS_ALLOWED, WIN_KEY_READ, everyone);
    out.push_back(2);  // revision
    out.push_back(0);
    // The list size counts its own 8-byte header plus the entries. The three allow entries are 24
    // + 20 + 20 = 64 bytes, which gives 72, or 92 once the 20-byte deny entry is added.
    Append16(&out, static_cast<uint16_t>(8 + aces.size()));
    Append16(&out, static_cast<uint16_t>(deletionDenied ? 4 : 3));
    Append16(&out, 0);
    out.insert(out.end(), aces.begin(), aces.end());
    return out;
}

// True when some entry of the list parses to the same root and the same parts, compared without
// regard to case; entries that fail to parse are skipped. Because a name without a root means root
// 0, "software\x" matches "HKLM\Software\X".
bool Names(const std::vector<std::string>& list, uint32_t root, const std::vector<std::string>& parts) {
    for (const std::string& name : list) {
        uint32_t listedRoot = 0;
        std::vector<std::string> listed;
        if (!ParseKeyName(name, &listedRoot, &listed) || listedRoot != root || listed.size() != parts.size()) continue;
        bool same = true;
        for (size_t i = 0; i < parts.size() && same; ++i) same = Fold(listed[i]) == Fold(parts[i]);
        if (same) return true;
    }
    return false;
}

}  // namespace

// Subkeys are owned, so erasing a map entry frees the whole branch below it. Values keep the last
// spelling that was set, and Save writes that spelling. The nullAccessList flag is set by
// SetNullAccessList, SetSecurity or Restore.
struct CRegistryTree::CNode {
    std::string name;
    std::map<std::string, std::pair<std::string, uint32_t>> values;  // by folded name
    std::map<std::string, std::unique_ptr<CNode>> subkeys;           // by folded name
    bool nullAccessList = false;
};

// The loop runs until start passes the end, so a last part with no backslash after it is still
// taken. Empty parts from doubled, leading or trailing backslashes are skipped: "A\\B\" gives {A,
// B}, and an empty string gives no parts, which names the root itself.
std::vector<std::string> SplitKeyPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A first part that matches a root name sets that root and is removed. Otherwise the root stays 0
// and the first part stays in the path. The call fails only for an overlong part; in that case
// *root is already written and *parts is left untouched.
bool ParseKeyName(const std::string& name, uint32_t* root, std::vector<std::string>* parts) {
    std::vector<std::string> split = SplitKeyPath(name);
    *root = 0;
    if (!split.empty()) {
        std::string first = Fold(split[0]);
        for (uint32_t i = 0; i < REGISTRY_ROOTS; ++i) {
            if (first == ROOT_NAMES[i] || first == ROOT_LONG_NAMES[i]) {
                *root = i;
                split.erase(split.begin());
                break;
            }
        }
    }
    for (const std::string& part : split) {
        if (part.size() > MAX_KEY_NAME) return false;
    }
    *parts = std::move(split);
    return true;
}

std::string KeyName(uint32_t root, const std::vector<std::string>& parts) {
    // A root out of range is written as "?".
    std::string name = root < REGISTRY_ROOTS ? ROOT_NAMES[root] : "?";
    for (const std::string& part : parts) name += "\\" + part;
    return name;
}

CRegistryTree::CRegistryTree() {
    for (uint32_t i = 0; i < REGISTRY_ROOTS; ++i) {
        m_pRoots[i].reset(new CNode);
        m_pRoots[i]->name = ROOT_NAMES[i];
    }
}

CRegistryTree::~CRegistryTree() = default;

// Descends one level per part through the folded subkey maps. Empty parts return the root node
// itself, and a root out of range returns nullptr.
CRegistryTree::CNode* CRegistryTree::Find(uint32_t root, const std::vector<std::string>& parts) const {
    if (root >= REGISTRY_ROOTS) return nullptr;
    CNode* node = m_pRoots[root].get();
    for (const std::string& part : parts) {
        auto found = node->subkeys.find(Fold(part));
        if (found == node->subkeys.end()) return nullptr;
        node = found->second.get();
    }
    return node;
}

uint32_t CRegistryTree::Open(uint32_t root, const std::string& path) const {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    // An empty path opens the root itself and succeeds.
    return Find(root, SplitKeyPath(path)) != nullptr ? 0 : REG_ERROR_FILE_NOT_FOUND;
}

// Every part is checked before any node is made, so an overlong part leaves the tree unchanged.
// Keys that already exist along the way are reused, so creating an existing key succeeds and keeps
// its first spelling.
uint32_t CRegistryTree::Create(uint32_t root, const std::string& path) {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    std::vector<std::string> parts = SplitKeyPath(path);
    for (const std::string& part : parts) {
        if (part.size() > MAX_KEY_NAME) return REG_ERROR_INVALID_PARAMETER;
    }
    CNode* node = m_pRoots[root].get();
    for (const std::string& part : parts) {
        // operator[] inserts an empty pointer for a new name, and the lines below fill it.
        std::unique_ptr<CNode>& child = node->subkeys[Fold(part)];
        if (!child) {
            child.reset(new CNode);
            child->name = part;
        }
        node = child.get();
    }
    return 0;
}

uint32_t CRegistryTree::SetDword(uint32_t root, const std::string& path, const std::string& name, uint32_t value) {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    CNode* node = Find(root, SplitKeyPath(path));
    // A missing key gives REG_ERROR_KEY_DELETED here, as in Enumerate, Security and
    // SetNullAccessList, whereas Open and Delete answer REG_ERROR_FILE_NOT_FOUND.
    if (node == nullptr) return REG_ERROR_KEY_DELETED;
    // Setting the value again under a different case replaces the old value and updates the stored
    // spelling.
    node->values[Fold(name)] = {name, value};
    return 0;
}

uint32_t CRegistryTree::Enumerate(uint32_t root, const std::string& path, uint32_t index, std::string* subkey) const {
    subkey->clear();
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    const CNode* node = Find(root, SplitKeyPath(path));
    if (node == nullptr) return REG_ERROR_KEY_DELETED;
    // Indexes count in folded-name order. An index equal to the number of subkeys gives
    // NO_MORE_ITEMS, which ends a loop that runs upward from 0.
    if (index >= node->subkeys.size()) return REG_ERROR_NO_MORE_ITEMS;
    auto item = node->subkeys.begin();
    // Map iterators move one step at a time, so this costs index steps.
    std::advance(item, index);
    *subkey = item->second->name;
    return 0;
}

uint32_t CRegistryTree::Delete(uint32_t root, const std::string& path, const std::vector<std::string>& denied,
                               const std::vector<std::string>& refused) {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    std::vector<std::string> parts = SplitKeyPath(path);
    // An empty path names a root, and a root can never be deleted.
    if (parts.empty()) return REG_ERROR_ACCESS_DENIED;
    CNode* node = Find(root, parts);
    if (node == nullptr) return REG_ERROR_FILE_NOT_FOUND;
    if (!node->subkeys.empty()) return REG_ERROR_ACCESS_DENIED;
    // A denied name blocks deletion only while the key still has its original access list; once
    // nullAccessList is set, the same name no longer blocks. A refused name blocks in every case.
    if (!node->nullAccessList && Names(denied, root, parts)) return REG_ERROR_ACCESS_DENIED;
    if (Names(refused, root, parts)) return REG_ERROR_ACCESS_DENIED;
    std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
    // The parent exists because the key was just found below it. Erasing the map entry frees the
    // node.
    Find(root, parentParts)->subkeys.erase(Fold(parts.back()));
    return 0;
}

uint32_t CRegistryTree::Security(uint32_t root, const std::string& path, const std::vector<std::string>& denied,
                                 std::vector<uint8_t>* descriptor) const {
    descriptor->clear();
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    std::vector<std::string> parts = SplitKeyPath(path);
    const CNode* node = Find(root, parts);
    if (node == nullptr) return REG_ERROR_KEY_DELETED;
    *descriptor = Descriptor(node->nullAccessList, !parts.empty() && Names(denied, root, parts));
    return 0;
}

uint32_t CRegistryTree::SetNullAccessList(uint32_t root, const std::string& path) {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    CNode* node = Find(root, SplitKeyPath(path));
    if (node == nullptr) return REG_ERROR_KEY_DELETED;
    node->nullAccessList = true;
    return 0;
}

uint32_t CRegistryTree::SetSecurity(uint32_t root, const std::string& path, const std::vector<uint8_t>& descriptor) {
    if (root >= REGISTRY_ROOTS) return REG_ERROR_INVALID_HANDLE;
    // Revision, padding, control, then four offsets; the access list's is last.
    if (descriptor.size() < 20 || descriptor[0] != 1) return REG_ERROR_INVALID_PARAMETER;
    CNode* node = Find(root, SplitKeyPath(path));
    if (node == nullptr) return REG_ERROR_KEY_DELETED;
    // The control word is read little-endian from bytes 2 and 3, and the access-list offset from
    // bytes 16 to 19. The entries themselves are never read. A descriptor without DACL_PRESENT, or
    // with offset 0, marks the key null. Writing back what Security returned for a key with a real
    // list clears the flag.
    const uint16_t control = static_cast<uint16_t>(descriptor[2] | descriptor[3] << 8);
    const uint32_t dacl = static_cast<uint32_t>(descriptor[16] | descriptor[17] << 8 | descriptor[18] << 16 |
                                                static_cast<uint32_t>(descriptor[19]) << 24);
    node->nullAccessList = (control & DACL_PRESENT) == 0 || dacl == 0;
    return 0;
}

// These helpers do no root check of their own. Find returns nullptr for a root out of range, so
// they answer false.
bool CRegistryTree::Exists(uint32_t root, const std::string& path) const {
    return Find(root, SplitKeyPath(path)) != nullptr;
}

bool CRegistryTree::Dword(uint32_t root, const std::string& path, const std::string& name, uint32_t* value) const {
    const CNode* node = Find(root, SplitKeyPath(path));
    if (node == nullptr) return false;
    auto found = node->values.find(Fold(name));
    if (found == node->values.end()) return false;
    *value = found->second.second;
    return true;
}

bool CRegistryTree::HasNullAccessList(uint32_t root, const std::string& path) const {
    const CNode* node = Find(root, SplitKeyPath(path));
    return node != nullptr && node->nullAccessList;
}

// Unlike Delete, this ignores subkeys and the fault lists. A root or an empty path returns false.
bool CRegistryTree::RemoveTree(uint32_t root, const std::string& path) {
    std::vector<std::string> parts = SplitKeyPath(path);
    if (parts.empty() || Find(root, parts) == nullptr) return false;
    std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
    Find(root, parentParts)->subkeys.erase(Fold(parts.back()));
    return true;
}

namespace {

// Depth first: each node is visited before its children, and siblings come in folded-name order.
// While a node is visited, parts holds the path to it; each part is pushed and popped around its
// child, so parts is back to its starting state on return.
template <typename Node, typename Visit>
void Walk(const Node& node, uint32_t root, std::vector<std::string>* parts, const Visit& visit) {
    for (const auto& item : node.subkeys) {
        parts->push_back(item.second->name);
        visit(root, *parts, *item.second);
        Walk(*item.second, root, parts, visit);
        parts->pop_back();
    }
}

}  // namespace

// Roots come in number order. The roots themselves are not listed, only keys below them.
std::vector<std::string> CRegistryTree::Keys() const {
    std::vector<std::string> keys;
    for (uint32_t root = 0; root < REGISTRY_ROOTS; ++root) {
        std::vector<std::string> parts;
        Walk(*m_pRoots[root], root, &parts,
             [&](uint32_t r, const std::vector<std::string>& p, const CNode&) { keys.push_back(KeyName(r, p)); });
    }
    return keys;
}

json CRegistryTree::Save() const {
    json keys = json::object();
    json open = json::array();
    for (uint32_t root = 0; root < REGISTRY_ROOTS; ++root) {
        std::vector<std::string> parts;
        Walk(*m_pRoots[root], root, &parts, [&](uint32_t r, const std::vector<std::string>& p, const CNode& node) {
            json values = json::object();
            // Values are written under their stored spelling. A key without values still appears
            // as an empty object, so Restore recreates it.
            for (const auto& value : node.values) values[value.second.first] = value.second.second;
            keys[KeyName(r, p)] = values;
            if (node.nullAccessList) open.push_back(KeyName(r, p));
        });
    }
    return {{"keys", keys}, {"nullAccessLists", open}};
}

// Stops at the first bad key or value, and keys added before that point stay in place.
bool CRegistryTree::AddKeys(const json& keys, std::string* error) {
    if (!keys.is_object()) {
        *error = "registry keys must be an object of key names";
        return false;
    }
    for (auto item = keys.begin(); item != keys.end(); ++item) {
        uint32_t root = 0;
        std::vector<std::string> parts;
        // Empty parts would name a root itself, which is not accepted here.
        if (!ParseKeyName(item.key(), &root, &parts) || parts.empty()) {
            *error = "bad registry key name \"" + item.key() + "\"";
            return false;
        }
        if (!item.value().is_object()) {
            *error = "registry key \"" + item.key() + "\" must hold an object of DWORD values";
            return false;
        }
        std::string path;
        // The path is rejoined without the root name because Create and SetDword take the root as
        // a separate argument.
        for (const std::string& part : parts) path += (path.empty() ? "" : "\\") + part;
        // Create's result can be ignored because ParseKeyName has already rejected overlong parts.
        Create(root, path);
        for (auto value = item.value().begin(); value != item.value().end(); ++value) {
            uint64_t number = 0;
            // The limit keeps the number within 32 bits, so the cast below loses nothing.
            if (!ReadUnsigned(value.value(), 0xFFFFFFFF, &number)) {
                *error = "registry value \"" + value.key() + "\" of \"" + item.key() + "\" must be a DWORD";
                return false;
            }
            SetDword(root, path, value.key(), static_cast<uint32_t>(number));
        }
    }
    return true;
}

// The roots are cleared before anything is checked, so a bad state leaves an empty or partly
// filled registry rather than the old one. Both "keys" and "nullAccessLists" are optional.
bool CRegistryTree::Restore(const json& state, std::string* error) {
    for (auto& root : m_pRoots) {
        root->subkeys.clear();
        root->values.clear();
    }
    if (!state.is_object()) {
        *error = "state: \"registry\" must be an object";
        return false;
    }
    auto keys = state.find("keys");
    if (keys != state.end() && !AddKeys(*keys, error)) return false;
    auto open = state.find("nullAccessLists");
    if (open != state.end()) {
        if (!open->is_array()) {
            *error = "state: \"nullAccessLists\" must be a list";
            return false;
        }
        for (const json& name : *open) {
            uint32_t root = 0;
            std::vector<std::string> parts;
            // Entries that are not strings, do not parse, or name a key that is missing are
            // skipped rather than failing the restore.
            if (!name.is_string() || !ParseKeyName(name.get<std::string>(), &root, &parts)) continue;
            CNode* node = Find(root, parts);
            if (node != nullptr) node->nullAccessList = true;
        }
    }
    return true;
}

}  // namespace sim

// The simulated machine's registry. A key object is its root and path; the
// server keeps the tree, so a key deleted behind an open object answers
// "key deleted" to what is asked of it afterwards. Opening or creating
// replaces the object's key only when it succeeds (the parent may be the
// object itself). Access rights are checked here, against what the key was
// opened with.
#include "os/registry.h"

#include <cstring>
#include <string>

#include "os/posix/convert.h"
#include "os/posix/machine_name.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {

// The key's root, its path and the access mask it was opened with. Close drops the state, and a
// key without state counts as closed.
struct RegistryKeyState {
    RegistryRoot root = RegistryRoot::LocalMachine;
    std::string path;  // below the root, '\'-separated, no empty parts
    // Checked locally before each value or security request. Connect and Create grant
    // WIN_KEY_ALL_ACCESS.
    uint32_t access = 0;
};

namespace {

using simwire::Op;

// Returned by Connect for any machine name that is not this host.
constexpr uint32_t WIN_ERROR_BAD_NET_PATH = 53;

constexpr uint32_t WIN_KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t WIN_KEY_SET_VALUE = 0x0002;
constexpr uint32_t WIN_KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t WIN_READ_CONTROL = 0x20000;
constexpr uint32_t WIN_WRITE_DAC = 0x40000;

// The parent's path and a relative one joined; empty parts are dropped.
std::string Join(const std::string& parent, const wchar_t* relative) {
    std::string out = parent;
    std::string rest = relative == nullptr ? std::string() : posix::ToUtf8(relative);
    size_t start = 0;
    // The loop runs while start <= size, so the part after the last '\' is still taken.
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) {
            if (!out.empty()) out += '\\';
            out.append(rest, start, end - start);
        }
        start = end + 1;
    }
    return out;
}

simwire::CWireWriter KeyRequest(Op op, RegistryRoot root, const std::string& path) {
    // Every key request starts with the root as a u32 and the path as text, and each op appends
    // its own fields after them.
    simwire::CWireWriter request = posix::SimRequest(op);
    request.U32(static_cast<uint32_t>(root));
    request.Text(path);
    return request;
}

// A request whose reply is the error alone.
uint32_t AskError(const simwire::CWireWriter& request, uint32_t noServer) {
    uint32_t error = 0;
    // noServer is the code passed to SimFailure for the case where the server cannot be reached.
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        return true;
    });
    return result == posix::SimResult::Ok ? error : posix::SimFailure(result, noServer);
}

uint32_t NewState(RegistryRoot root, const std::string& path, uint32_t access,
                  std::unique_ptr<RegistryKeyState>* state) {
    // The state is built apart and moved into *state only on success, so an allocation failure
    // leaves the old key in place.
    std::unique_ptr<RegistryKeyState> made(new (std::nothrow) RegistryKeyState);
    if (!made) return WIN_ERROR_NOT_ENOUGH_MEMORY;
    made->root = root;
    made->path = path;
    made->access = access;
    *state = std::move(made);
    return WIN_ERROR_SUCCESS;
}

}  // namespace

CRegistryKey::CRegistryKey() = default;
CRegistryKey::~CRegistryKey() = default;

bool CRegistryKey::IsOpen() const { return m_pState != nullptr; }

uint32_t CRegistryKey::Close() {
    m_pState.reset();
    return WIN_ERROR_SUCCESS;
}

uint32_t CRegistryKey::Connect(const wchar_t* machine, RegistryRoot root) {
    // The old key is closed even if connecting then fails.
    Close();
    // Roots numbered above Users are refused as an invalid handle.
    if (static_cast<uint32_t>(root) > static_cast<uint32_t>(RegistryRoot::Users)) return WIN_ERROR_INVALID_HANDLE;
    if (!posix::IsLocalMachine(machine)) return WIN_ERROR_BAD_NET_PATH;
    // A root key has an empty path and full access.
    return NewState(root, std::string(), WIN_KEY_ALL_ACCESS, &m_pState);
}

uint32_t CRegistryKey::Open(const CRegistryKey& parent, const wchar_t* path, uint32_t access) {
    if (!parent.m_pState) return WIN_ERROR_INVALID_HANDLE;
    // The parent may be this object. Its root and joined path are read before m_pState is
    // replaced, so opening in place works.
    RegistryRoot root = parent.m_pState->root;
    std::string full = Join(parent.m_pState->path, path);
    // For an empty joined path the no-server code is 0, so reopening a root does not fail for lack
    // of a server. Deeper paths get file-not-found.
    uint32_t error = AskError(KeyRequest(Op::OpenKey, root, full), full.empty() ? 0 : WIN_ERROR_FILE_NOT_FOUND);
    if (error != 0) return error;
    // The new key keeps the requested access for later local checks; the server is not told what
    // was requested.
    return NewState(root, full, access, &m_pState);
}

uint32_t CRegistryKey::Create(const CRegistryKey& parent, const wchar_t* path) {
    if (!parent.m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (path == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    RegistryRoot root = parent.m_pState->root;
    std::string full = Join(parent.m_pState->path, path);
    // Without a server there is no registry to write into.
    uint32_t error = AskError(KeyRequest(Op::CreateKey, root, full), full.empty() ? 0 : WIN_ERROR_ACCESS_DENIED);
    if (error != 0) return error;
    // A created key gets full access whatever rights the parent holds.
    return NewState(root, full, WIN_KEY_ALL_ACCESS, &m_pState);
}

uint32_t CRegistryKey::SetDword(const wchar_t* name, uint32_t value) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    // The right is checked before any request is sent.
    if ((m_pState->access & WIN_KEY_SET_VALUE) == 0) return WIN_ERROR_ACCESS_DENIED;
    simwire::CWireWriter request = KeyRequest(Op::SetDword, m_pState->root, m_pState->path);
    request.Text(posix::ToUtf8(name));
    request.U32(value);
    return AskError(request, WIN_ERROR_ACCESS_DENIED);
}

uint32_t CRegistryKey::QueryDword(const wchar_t* name, uint32_t* value) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if ((m_pState->access & WIN_KEY_QUERY_VALUE) == 0) return WIN_ERROR_ACCESS_DENIED;
    simwire::CWireWriter request = KeyRequest(Op::QueryDword, m_pState->root, m_pState->path);
    request.Text(posix::ToUtf8(name));
    uint32_t error = 0;
    uint32_t data = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        data = reply.U32();
        return true;
    });
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_FILE_NOT_FOUND);
    // value is written only on success.
    if (error == 0 && value != nullptr) *value = data;
    return error;
}

uint32_t CRegistryKey::EnumerateSubkey(uint32_t index, uint32_t capacity, std::wstring* name) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if ((m_pState->access & WIN_KEY_ENUMERATE_SUB_KEYS) == 0) return WIN_ERROR_ACCESS_DENIED;
    simwire::CWireWriter request = KeyRequest(Op::EnumerateKey, m_pState->root, m_pState->path);
    request.U32(index);
    uint32_t error = 0;
    std::string subkey;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        error = reply.U32();
        subkey = reply.Text();
        return true;
    });
    // Without a server, enumeration ends at once with no-more-items.
    if (result != posix::SimResult::Ok) return posix::SimFailure(result, WIN_ERROR_NO_MORE_ITEMS);
    if (error != 0) return error;
    std::wstring wide = posix::FromUtf8(subkey);
    // RegEnumKeyW needs room for the name and its NUL.
    if (wide.size() + 1 > capacity) return WIN_ERROR_MORE_DATA;
    if (name != nullptr) *name = wide;
    return WIN_ERROR_SUCCESS;
}

uint32_t CRegistryKey::DeleteSubkey(const wchar_t* path) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if (path == nullptr) return WIN_ERROR_INVALID_PARAMETER;
    // The path is joined below this key, and no access right is checked.
    return AskError(KeyRequest(Op::DeleteKey, m_pState->root, Join(m_pState->path, path)), WIN_ERROR_FILE_NOT_FOUND);
}

namespace {

// Fetches the descriptor's bytes. Each caller asks the server anew, so the size can differ between
// a size query and the read that follows it.
uint32_t AskSecurity(const RegistryKeyState& key, std::vector<uint8_t>* descriptor) {
    uint32_t error = 0;
    posix::SimResult result =
        posix::SimTransact(KeyRequest(Op::GetKeySecurity, key.root, key.path), 0, [&](simwire::CWireReader& reply) {
            error = reply.U32();
            *descriptor = reply.Bytes();
            return true;
        });
    return result == posix::SimResult::Ok ? error : posix::SimFailure(result, WIN_ERROR_FILE_NOT_FOUND);
}

}  // namespace

uint32_t CRegistryKey::GetSecuritySize(uint32_t* size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if ((m_pState->access & WIN_READ_CONTROL) == 0) return WIN_ERROR_ACCESS_DENIED;
    std::vector<uint8_t> descriptor;
    uint32_t error = AskSecurity(*m_pState, &descriptor);
    if (error != 0) return error;
    if (size != nullptr) *size = static_cast<uint32_t>(descriptor.size());
    // A successful size query returns insufficient-buffer, the same answer a buffer query gets
    // when no buffer is given.
    return WIN_ERROR_INSUFFICIENT_BUFFER;
}

uint32_t CRegistryKey::GetSecurity(void* buffer, uint32_t size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if ((m_pState->access & WIN_READ_CONTROL) == 0) return WIN_ERROR_ACCESS_DENIED;
    std::vector<uint8_t> descriptor;
    uint32_t error = AskSecurity(*m_pState, &descriptor);
    if (error != 0) return error;
    // A null buffer, or one smaller than the descriptor, gets insufficient-buffer and nothing is
    // copied.
    if (buffer == nullptr || descriptor.size() > size) return WIN_ERROR_INSUFFICIENT_BUFFER;
    // An empty descriptor copies nothing and still succeeds.
    if (!descriptor.empty()) std::memcpy(buffer, descriptor.data(), descriptor.size());
    return WIN_ERROR_SUCCESS;
}

uint32_t CRegistryKey::SetNullAccessList() {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    // Needs the WRITE_DAC right, like SetSecurity. If the server cannot be reached, the result is
    // reported as access denied.
    if ((m_pState->access & WIN_WRITE_DAC) == 0) return WIN_ERROR_ACCESS_DENIED;
    return AskError(KeyRequest(Op::SetNullAccessList, m_pState->root, m_pState->path), WIN_ERROR_ACCESS_DENIED);
}

uint32_t CRegistryKey::SetSecurity(const void* descriptor, uint32_t size) {
    if (!m_pState) return WIN_ERROR_INVALID_HANDLE;
    if ((m_pState->access & WIN_WRITE_DAC) == 0) return WIN_ERROR_ACCESS_DENIED;
    // A null or empty descriptor is refused before any request is sent.
    if (descriptor == nullptr || size == 0) return WIN_ERROR_INVALID_PARAMETER;
    simwire::CWireWriter request = KeyRequest(Op::SetKeySecurity, m_pState->root, m_pState->path);
    request.Bytes(descriptor, size);
    return AskError(request, WIN_ERROR_ACCESS_DENIED);
}

}  // namespace os

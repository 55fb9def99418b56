// The messages between the POSIX port and the simulated server. One request
// gets one response, in order, on one connection. A frame is a 32-bit length
// and that many bytes; a request's bytes start with its 16-bit operation.
// Integers are little-endian, texts are UTF-8 with a 32-bit length, byte
// blocks a 32-bit length and the bytes. Handles are the server's numbers,
// valid on the connection that opened them; the server closes them when the
// connection goes.
//
// The server answers every request at once: a read that finds nothing says
// so ("pending") and the port asks again as its clock passes, so waits and
// time-outs run on the port's (possibly virtual) clock.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace os {
namespace simwire {

constexpr uint32_t kMaxFrame = 16u << 20;

// The error a control or a cancel answers while the driver still holds the
// request (ERROR_IO_PENDING): the port asks again as its clock passes.
constexpr uint32_t kStillPending = 997;

enum class Op : uint16_t {
    Ping = 1,             // {} -> {}
    OpenDevice = 10,      // {text name, u8 overlapped} -> {u32 error, u64 handle}
    CloseHandle = 11,     // {u64 handle} -> {u32 error, u32 n, n x text regionToUnmap}
    // Shared memory a driver hands out comes back as fixups: at recordOffset
    // of the output the port writes the 8-byte address of regionOffset in the
    // named region file (a native path, mapped shared, regionSize bytes).
    // A direct-I/O control (method 1 or 2 in the code's low bits) also sends
    // the output buffer's bytes, which such a driver reads as data (a name,
    // say). A driver that answers in the caller's input buffer sends that
    // buffer back whole; the port copies it over the caller's input. An
    // overlapped device's driver may answer kStillPending.
    Control = 12,         // {u64 handle, u32 code, bytes in, u32 outCapacity[, bytes outInitial]}
                          //   -> {u32 error, bytes out, u32 n, n x Fixup[, bytes inAfter]}
    Read = 13,            // {u64 handle, u32 capacity} -> {u32 error, u8 pending, bytes data}
    // A write's answer also hands over the packets that arrived for the
    // handle by then; the port keeps them for its next reads, which saves a
    // round trip per packet.
    Write = 14,           // {u64 handle, bytes data}
                          //   -> {u32 error, u8 pending, u32 count, u32 n, n x bytes packet}
    // The handle's request in flight is cancelled: 0 once it came back,
    // kStillPending while the driver has not let it go.
    Cancel = 15,          // {u64 handle} -> {u32 error}
    OpenEvent = 20,       // {text name} -> {u32 error, u64 handle}
    WaitEvent = 21,       // {u64 handle} -> {u32 error, u8 signalled}; a signal is consumed
    ListDevices = 30,     // {text enumerator, empty for all}
                          //   -> {u32 error, u32 n, n x {u8 idReadable, text instanceId}}
    DeviceService = 31,   // {text instanceId} -> {u32 error, text service}
    DeviceInfPath = 32,   // {text instanceId} -> {u32 error, text infName}
    RemoveDevice = 33,    // {text instanceId} -> {u32 error, u8 needRestart}
    ParentNode = 34,      // {text instanceId} -> {u32 error, u32 node}
    ReenumerateNode = 35, // {u32 node} -> {u32 error}
    UpdateDriver = 36,    // {text hardwareId, text infPath (Windows form), u32 flags}
                          //   -> {u32 error, u8 rebootRequired}
    UninstallOemInf = 37, // {text infName} -> {u32 error, u8 available}
    OpenService = 40,     // {text name} -> {u32 error}
    QueryService = 41,    // {text name} -> {u32 error, u32 state}; each query
                          //   brings a pending state nearer its end
    DeleteService = 42,   // {text name} -> {u32 error}
    // A kernel driver started on demand, normal error control; its registry
    // key "System\CurrentControlSet\Services\<name>" comes with it.
    CreateService = 43,   // {text name, text displayName, text imagePath (Windows form)} -> {u32 error}
    StartService = 44,    // {text name} -> {u32 error}
    StopService = 45,     // {text name} -> {u32 error, u32 state}
    // The lock belongs to the connection and goes with it.
    LockServices = 46,    // {} -> {u32 error, u64 lock}
    UnlockServices = 47,  // {u64 lock} -> {u32 error}
    // The image path as the service was registered with it.
    QueryServiceConfig = 48,  // {text name} -> {u32 error, text imagePath (Windows form)}
    OsVersion = 50,       // {} -> {u32 major, u32 minor, u32 build}
    // Registry keys are named by root (RegistryRoot's order: 0 local
    // machine, 1 current user, 2 classes root, 3 users) and their path below
    // it ('\'-separated, without regard to case; empty: the root itself).
    OpenKey = 60,         // {u32 root, text path} -> {u32 error}
    CreateKey = 61,       // {u32 root, text path} -> {u32 error}
    SetDword = 62,        // {u32 root, text path, text valueName, u32 value} -> {u32 error}
    EnumerateKey = 63,    // {u32 root, text path, u32 index} -> {u32 error, text subkey}
    DeleteKey = 64,       // {u32 root, text path} -> {u32 error}
    // A self-relative descriptor holding the key's access list.
    GetKeySecurity = 65,  // {u32 root, text path} -> {u32 error, bytes descriptor}
    SetNullAccessList = 66,  // {u32 root, text path} -> {u32 error}
    // A self-relative descriptor as GetKeySecurity gave it: its access list
    // becomes the key's.
    SetKeySecurity = 67,  // {u32 root, text path, bytes descriptor} -> {u32 error}
    // The value's data; error 2 when the key has no DWORD value of the name.
    QueryDword = 68,      // {u32 root, text path, text valueName} -> {u32 error, u32 value}
    DriveType = 70,       // {u8 letter, upper case} -> {u32 type (GetDriveTypeW's numbers)}
    FirmwareTable = 71,   // {u32 provider, u32 id} -> {bytes table; empty when there is none}
    // Privileges and the restart belong to the connection's process.
    EnablePrivilege = 72, // {text name} -> {u32 error}
    Restart = 73,         // {} -> {u32 error}
};

// Whether a control code's transfer method is direct I/O (METHOD_IN_DIRECT
// or METHOD_OUT_DIRECT): then Control carries the output buffer's bytes.
inline bool IsDirectControl(uint32_t code) {
    uint32_t method = code & 3;
    return method == 1 || method == 2;
}

struct Fixup {
    uint32_t recordOffset = 0;
    std::string regionPath;
    uint64_t regionSize = 0;
    uint64_t regionOffset = 0;
};

class CWireWriter {
public:
    void U8(uint8_t value) { m_Bytes.push_back(value); }
    void U16(uint16_t value) { Little(value, 2); }
    void U32(uint32_t value) { Little(value, 4); }
    void U64(uint64_t value) { Little(value, 8); }
    void Bytes(const void* data, uint32_t size) {
        U32(size);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
    }
    void Text(const std::string& text) { Bytes(text.data(), static_cast<uint32_t>(text.size())); }
    void Fix(const Fixup& fixup) {
        U32(fixup.recordOffset);
        Text(fixup.regionPath);
        U64(fixup.regionSize);
        U64(fixup.regionOffset);
    }
    const std::vector<uint8_t>& Data() const { return m_Bytes; }

private:
    void Little(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) m_Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    std::vector<uint8_t> m_Bytes;
};

// Reads fields in order; any read past the end marks the reader failed and
// yields zeros, so a short or garbled frame is refused as a whole.
class CWireReader {
public:
    CWireReader(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}
    explicit CWireReader(const std::vector<uint8_t>& bytes) : CWireReader(bytes.data(), bytes.size()) {}

    uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
    uint64_t U64() { return Little(8); }
    std::vector<uint8_t> Bytes() {
        uint32_t size = U32();
        if (!Have(size)) return {};
        std::vector<uint8_t> bytes(m_pData + m_Offset, m_pData + m_Offset + size);
        m_Offset += size;
        return bytes;
    }
    std::string Text() {
        std::vector<uint8_t> bytes = Bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    Fixup Fix() {
        Fixup fixup;
        fixup.recordOffset = U32();
        fixup.regionPath = Text();
        fixup.regionSize = U64();
        fixup.regionOffset = U64();
        return fixup;
    }
    bool Ok() const { return m_Ok; }
    bool AtEnd() const { return m_Offset == m_Size; }

private:
    bool Have(size_t size) {
        if (!m_Ok || m_Size - m_Offset < size) {
            m_Ok = false;
            return false;
        }
        return true;
    }
    uint64_t Little(int width) {
        if (!Have(static_cast<size_t>(width))) return 0;
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(m_pData[m_Offset + i]) << (8 * i);
        m_Offset += static_cast<size_t>(width);
        return value;
    }
    const uint8_t* m_pData;
    size_t m_Size;
    size_t m_Offset = 0;
    bool m_Ok = true;
};

}  // namespace simwire
}  // namespace os

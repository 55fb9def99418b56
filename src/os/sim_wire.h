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

enum class Op : uint16_t {
    Ping = 1,             // {} -> {}
    OpenDevice = 10,      // {text name, u8 overlapped} -> {u32 error, u64 handle}
    CloseHandle = 11,     // {u64 handle} -> {u32 error, u32 n, n x text regionToUnmap}
    // Shared memory a driver hands out comes back as fixups: at recordOffset
    // of the output the port writes the 8-byte address of regionOffset in the
    // named region file (a native path, mapped shared, regionSize bytes).
    Control = 12,         // {u64 handle, u32 code, bytes in, u32 outCapacity}
                          //   -> {u32 error, bytes out, u32 n, n x Fixup}
    Read = 13,            // {u64 handle, u32 capacity} -> {u32 error, u8 pending, bytes data}
    // A write's answer also hands over the packets that arrived for the
    // handle by then; the port keeps them for its next reads, which saves a
    // round trip per packet.
    Write = 14,           // {u64 handle, bytes data}
                          //   -> {u32 error, u8 pending, u32 count, u32 n, n x bytes packet}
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
    QueryService = 41,    // {text name} -> {u32 error, u32 state}
    DeleteService = 42,   // {text name} -> {u32 error}
    OsVersion = 50,       // {} -> {u32 major, u32 minor, u32 build}
};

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

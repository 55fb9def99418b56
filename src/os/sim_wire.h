// The C++ side of the simulated server's wire: the operations and framing
// of abi/sim_wire.h, and a writer and reader for the frames' fields.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "abi/sim_wire.h"

namespace os {
namespace simwire {

constexpr uint32_t MAX_FRAME = SIM_WIRE_MAX_FRAME;

// A control or cancel the driver still holds.
constexpr uint32_t STILL_PENDING = SIM_WIRE_STILL_PENDING;

// The operations; their request and reply layouts are in abi/sim_wire.h.
enum class Op : uint16_t {
    Ping = SIM_OP_PING,
    OpenDevice = SIM_OP_OPEN_DEVICE,
    CloseHandle = SIM_OP_CLOSE_HANDLE,
    Control = SIM_OP_CONTROL,
    Read = SIM_OP_READ,
    Write = SIM_OP_WRITE,
    Cancel = SIM_OP_CANCEL,
    OpenEvent = SIM_OP_OPEN_EVENT,
    WaitEvent = SIM_OP_WAIT_EVENT,
    ListDevices = SIM_OP_LIST_DEVICES,
    DeviceService = SIM_OP_DEVICE_SERVICE,
    DeviceInfPath = SIM_OP_DEVICE_INF_PATH,
    RemoveDevice = SIM_OP_REMOVE_DEVICE,
    ParentNode = SIM_OP_PARENT_NODE,
    ReenumerateNode = SIM_OP_REENUMERATE_NODE,
    UpdateDriver = SIM_OP_UPDATE_DRIVER,
    UninstallOemInf = SIM_OP_UNINSTALL_OEM_INF,
    OpenService = SIM_OP_OPEN_SERVICE,
    QueryService = SIM_OP_QUERY_SERVICE,
    DeleteService = SIM_OP_DELETE_SERVICE,
    CreateService = SIM_OP_CREATE_SERVICE,
    StartService = SIM_OP_START_SERVICE,
    StopService = SIM_OP_STOP_SERVICE,
    LockServices = SIM_OP_LOCK_SERVICES,
    UnlockServices = SIM_OP_UNLOCK_SERVICES,
    QueryServiceConfig = SIM_OP_QUERY_SERVICE_CONFIG,
    OsVersion = SIM_OP_OS_VERSION,
    OpenKey = SIM_OP_OPEN_KEY,
    CreateKey = SIM_OP_CREATE_KEY,
    SetDword = SIM_OP_SET_DWORD,
    EnumerateKey = SIM_OP_ENUMERATE_KEY,
    DeleteKey = SIM_OP_DELETE_KEY,
    GetKeySecurity = SIM_OP_GET_KEY_SECURITY,
    SetNullAccessList = SIM_OP_SET_NULL_ACCESS_LIST,
    SetKeySecurity = SIM_OP_SET_KEY_SECURITY,
    QueryDword = SIM_OP_QUERY_DWORD,
    DriveType = SIM_OP_DRIVE_TYPE,
    FirmwareTable = SIM_OP_FIRMWARE_TABLE,
    EnablePrivilege = SIM_OP_ENABLE_PRIVILEGE,
    Restart = SIM_OP_RESTART,
};

// Whether Control carries the output buffer's bytes for this code.
inline bool IsDirectControl(uint32_t code) { return SIM_WIRE_IS_DIRECT_CONTROL(code); }

// CWireWriter::Fix and CWireReader::Fix handle the fields in the same order: recordOffset as U32,
// regionPath as length-prefixed text, then regionSize and regionOffset as U64.
struct Fixup {
    uint32_t recordOffset = 0;
    std::string regionPath;
    uint64_t regionSize = 0;
    uint64_t regionOffset = 0;
};

// Appends each field in little-endian order whatever the host's byte order is. The writer adds no
// frame header and checks no size limit.
class CWireWriter {
public:
    void U8(uint8_t value) { m_Bytes.push_back(value); }
    void U16(uint16_t value) { Little(value, 2); }
    void U32(uint32_t value) { Little(value, 4); }
    void U64(uint64_t value) { Little(value, 8); }
    void Bytes(const void* data, uint32_t size) {
        // Each byte run is written as a U32 length followed by the raw bytes: Text("ab") appends
        // 02 00 00 00 61 62.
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
        // The least significant byte goes first: U16(0x1234) appends 34 12.
        for (int i = 0; i < width; ++i) m_Bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    std::vector<uint8_t> m_Bytes;
};

// Reads fields in order; any read past the end marks the reader failed and
// yields zeros, so a short or garbled frame is refused as a whole.
class CWireReader {
public:
    // The reader does not own the bytes. They, or the vector they came from, must stay unchanged
    // while it reads.
    CWireReader(const uint8_t* data, size_t size) : m_pData(data), m_Size(size) {}
    explicit CWireReader(const std::vector<uint8_t>& bytes) : CWireReader(bytes.data(), bytes.size()) {}

    uint8_t U8() { return static_cast<uint8_t>(Little(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Little(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Little(4)); }
    uint64_t U64() { return Little(8); }
    std::vector<uint8_t> Bytes() {
        uint32_t size = U32();
        // A length larger than the bytes that remain fails the reader and returns an empty vector
        // without moving the offset.
        if (!Have(size)) return {};
        std::vector<uint8_t> bytes(m_pData + m_Offset, m_pData + m_Offset + size);
        m_Offset += size;
        return bytes;
    }
    std::string Text() {
        std::vector<uint8_t> bytes = Bytes();
        // The bytes are copied as they are, with no check of their encoding, and any zero bytes
        // are kept.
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
    // A caller can use this to reject bytes left over after the fields it expects.
    bool AtEnd() const { return m_Offset == m_Size; }

private:
    bool Have(size_t size) {
        // Comparing against the remaining count avoids overflow in m_Offset + size. Once the
        // reader has failed it stays failed, so every later read returns zeros.
        if (!m_Ok || m_Size - m_Offset < size) {
            m_Ok = false;
            return false;
        }
        return true;
    }
    uint64_t Little(int width) {
        if (!Have(static_cast<size_t>(width))) return 0;
        uint64_t value = 0;
        // Bytes are assembled least significant first: 34 12 reads as 0x1234.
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

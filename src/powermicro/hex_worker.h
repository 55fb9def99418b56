// The Intel HEX worker: validates a firmware image record by record and, as
// asked, copies its data into an image buffer and hands every record to an
// uploader. It needs no channel, so it also serves image checks on their own.
#pragma once

#include <cstddef>
#include <cstdint>

// Decoded bytes one record may hold.
constexpr uint32_t HEX_RECORD_MAX_BYTES = 384;
// Byte count, address, type and checksum around the data.
constexpr uint32_t HEX_RECORD_OVERHEAD = 5;
// A record travels in one I2C write of at most 32 bytes.
constexpr uint32_t HEX_UPLOAD_MAX_DATA = 32 - HEX_RECORD_OVERHEAD;

constexpr uint8_t HEX_TYPE_DATA = 0x00;
constexpr uint8_t HEX_TYPE_END_OF_FILE = 0x01;
constexpr uint8_t HEX_TYPE_EXTENDED_LINEAR_ADDRESS = 0x04;
// The data bytes of an extended linear address record: the upper address.
constexpr uint32_t HEX_ADDRESS_RECORD_DATA = 2;

class IHexRecordUploader {
public:
    // The decoded record (byte count, address, type, data, checksum);
    // 0 when the controller took it.
    virtual uint16_t UploadRecord(const uint8_t* record, uint32_t count) = 0;

protected:
    ~IHexRecordUploader() = default;
};

// Parses text up to its end-of-file record. A null uploader uploads nothing;
// a buffer (zeroed first) receives the data below the first 64 KiB address
// window. False at the first bad record, after logging why and where.
bool RunHexWorker(const char* text, size_t length, IHexRecordUploader* uploader, uint8_t* buffer, size_t size);

// The health driver's requests: the health log and the named variables.
#include <cstring>
#include <vector>

#include "os/clock.h"
#include "os/device.h"
#include "platform/device_access.h"
#include "platform/driver_requests.h"
#include "platform/little_endian.h"
#include "platform/windows_system_access.h"

namespace {

// Offsets within the record copy; they match the static_asserts on HealthLogRecord for time,
// timeCopy, writerMark and writerCount.
constexpr uint32_t RECORD_TIME_OFFSET = 12;
constexpr uint32_t RECORD_TIME_COPY_OFFSET = 18;
constexpr uint32_t RECORD_WRITER_MARK_OFFSET = 6;
constexpr uint32_t RECORD_WRITER_COUNT_OFFSET = 24;

// The name travels as the output buffer, without its NUL; the driver may
// write into it, so it gets a copy of its own.
std::vector<char> NameBuffer(const char* name) { return std::vector<char>(name, name + std::strlen(name)); }

}  // namespace

// Copies the record into a zeroed request and stamps the writer fields and the current local time
// into the copy; the caller's record is left untouched. Success needs both a completed request and
// a zero status byte in the reply.
bool CWindowsSystemAccess::WriteHealthLog(const HealthLogRecord& record) {
    uint8_t request[HEALTH_LOG_REQUEST_SIZE] = {};
    uint8_t reply[HEALTH_LOG_REQUEST_SIZE] = {};

    // A length word beyond the record would copy bytes that are not its own.
    uint32_t length = record.length;
    if (length > HEALTH_LOG_RECORD_SIZE) length = HEALTH_LOG_RECORD_SIZE;
    uint8_t* copy = request + HEALTH_LOG_RECORD_OFFSET;
    // The bytes of the copy past length stay zero, because the request starts zeroed.
    std::memcpy(copy, &record, length);

    copy[RECORD_WRITER_MARK_OFFSET] = 1;
    PutLittle32(copy + RECORD_WRITER_COUNT_OFFSET, 1);
    const os::LocalTime now = os::Clock().GetLocalTime();
    // The year is split into century and two-digit year, followed by month, day, hour and minute,
    // as the record layout describes.
    const uint8_t time[6] = {static_cast<uint8_t>(now.year / 100), static_cast<uint8_t>(now.year % 100),
                             static_cast<uint8_t>(now.month),      static_cast<uint8_t>(now.day),
                             static_cast<uint8_t>(now.hour),       static_cast<uint8_t>(now.minute)};
    std::memcpy(copy + RECORD_TIME_OFFSET, time, sizeof time);
    std::memcpy(copy + RECORD_TIME_COPY_OFFSET, time, sizeof time);

    PutLittle32(request, HEALTH_LOG_REQUEST_TAG);
    PutLittle32(request + HEALTH_LOG_LENGTH_OFFSET, record.length);

    os::CDevice device;
    if (!OpenDevice(HEALTH_DEVICE_NAME, &device)) return false;
    const bool sent = DeviceControl(device, IOCTL_HEALTH_WRITE_LOG, request, sizeof request, reply, sizeof reply);
    return sent && reply[HEALTH_LOG_REPLY_STATUS_OFFSET] == 0;
}

// The record goes out as the input buffer, marked with VARIABLE_STATUS_UNANSWERED, and the name as
// the output buffer. buffer may be null only for an empty variable, and length is optional.
bool CWindowsSystemAccess::ReadSystemVariable(const char* name, void* buffer, uint32_t capacity, uint32_t* length) {
    if (name == nullptr) return false;
    os::CDevice device;
    if (!OpenDevice(HEALTH_DEVICE_NAME, &device)) return false;

    uint8_t record[VARIABLE_RECORD_SIZE] = {};
    PutLittle32(record, VARIABLE_STATUS_UNANSWERED);
    std::vector<char> nameBuffer = NameBuffer(name);
    if (!DeviceControl(device, IOCTL_HEALTH_READ_VARIABLE, record, sizeof record,
                       nameBuffer.empty() ? nullptr : nameBuffer.data(), static_cast<uint32_t>(nameBuffer.size()))) {
        return false;
    }
    const uint32_t status = GetLittle32(record);
    const uint32_t dataLength = GetLittle32(record + VARIABLE_LENGTH_OFFSET);
    // The record holds at most 256 data bytes, whatever the driver says.
    if (status != 0 || dataLength > capacity || dataLength > VARIABLE_DATA_MAX) return false;
    if (dataLength > 0 && buffer == nullptr) return false;
    // For example, with capacity 4 and a reported length of 8, the call returned false above and
    // nothing was copied.
    if (dataLength > 0) std::memcpy(buffer, record + VARIABLE_DATA_OFFSET, dataLength);
    if (length != nullptr) *length = dataLength;
    return true;
}

// Fails when the stored length differs from size, even though a shorter value has already been
// copied into buffer.
bool CWindowsSystemAccess::ReadSystemVariableExact(const char* name, void* buffer, uint32_t size) {
    uint32_t length = 0;
    return ReadSystemVariable(name, buffer, size, &length) && length == size;
}

bool CWindowsSystemAccess::WriteSystemVariable(const char* name, const void* data, uint32_t length) {
    // Cutting the data to fit would store a different value.
    if (name == nullptr || length > VARIABLE_DATA_MAX || (length > 0 && data == nullptr)) return false;
    os::CDevice device;
    if (!OpenDevice(HEALTH_DEVICE_NAME, &device)) return false;

    // The status word is left at 0; only the length and data fields are filled.
    uint8_t record[VARIABLE_RECORD_SIZE] = {};
    PutLittle32(record + VARIABLE_LENGTH_OFFSET, length);
    if (length > 0) std::memcpy(record + VARIABLE_DATA_OFFSET, data, length);
    std::vector<char> nameBuffer = NameBuffer(name);
    // The result is the request's completion alone; no reply field is read.
    return DeviceControl(device, IOCTL_HEALTH_WRITE_VARIABLE, record, sizeof record,
                         nameBuffer.empty() ? nullptr : nameBuffer.data(), static_cast<uint32_t>(nameBuffer.size()));
}

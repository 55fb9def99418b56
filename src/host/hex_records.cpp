/*
 * Counts the records of an Intel HEX image the way the plug-in parses it. CountPackageImageRecords
 * finds the first "*.hex" in the host's directory, reads the whole file into memory and hands the
 * text to CountHexRecords. CountHexRecords decodes and checks each record in turn and stops at the
 * end-of-file record.
 */
#include "host/hex_records.h"

#include <memory>
#include <new>
#include <string>

#include "host/host_plugin.h"
#include "os/file.h"

namespace {

constexpr uint8_t TYPE_DATA = 0x00;
constexpr uint8_t TYPE_END_OF_FILE = 0x01;
constexpr uint8_t TYPE_EXTENDED_LINEAR_ADDRESS = 0x04;
// Byte count, address, type and checksum around the data.
constexpr uint32_t RECORD_OVERHEAD = 5;
// This is the largest decoded record, overhead included. The byte-count field can reach at most
// 255 + 5 = 260 bytes, so every well-formed record fits the buffer.
constexpr uint32_t RECORD_MAX_BYTES = 384;
// No real image comes near this; anything larger is not one.
constexpr int64_t IMAGE_MAX_BYTES = 64 * 1024 * 1024;

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool CountHexRecords(const char* text, size_t length, uint32_t* count) {
    uint32_t records = 0;
    uint8_t record[RECORD_MAX_BYTES];
    size_t at = 0;
    for (;;) {
        // Blanks and ';' comments, which run to the end of the line, are skipped between records.
        // The next character must then be ':', so text that ends before an end-of-file record
        // returns false.
        while (at < length && (IsSpace(text[at]) || text[at] == ';')) {
            if (text[at] == ';') {
                while (at < length && text[at] != '\r' && text[at] != '\n') ++at;
            } else {
                ++at;
            }
        }
        if (at >= length || text[at] != ':') return false;
        ++at;

        uint32_t decoded = 0;
        uint8_t sum = 0;
        // Digits are taken in pairs until a non-digit appears. An odd digit count, or more than
        // RECORD_MAX_BYTES bytes, fails. The checksum byte is summed too, so a valid record sums
        // to 0 modulo 256.
        while (at < length && DigitValue(text[at]) >= 0) {
            if (at + 1 >= length || DigitValue(text[at + 1]) < 0 || decoded == RECORD_MAX_BYTES) return false;
            record[decoded] = static_cast<uint8_t>(DigitValue(text[at]) << 4 | DigitValue(text[at + 1]));
            sum = static_cast<uint8_t>(sum + record[decoded++]);
            at += 2;
        }
        // Example: ":00000001FF" decodes to 00 00 00 01 FF. That is 5 bytes, which equals 0 + 5.
        // The sum is 0x100, which is 0 modulo 256. record[3] is 1, so this is the end-of-file
        // record.
        if (decoded < RECORD_OVERHEAD || decoded != record[0] + RECORD_OVERHEAD || sum != 0) return false;

        const uint8_t type = record[3];
        if (type == TYPE_END_OF_FILE) {
            *count = records;
            return true;
        }
        if (type != TYPE_DATA && type != TYPE_EXTENDED_LINEAR_ADDRESS) return false;
        ++records;
    }
}

bool CountPackageImageRecords(uint32_t* count) {
    const std::wstring directory = GetHostDirectory();
    std::wstring name;
    if (!os::FindFirstFileName((directory + L"*.hex").c_str(), &name)) return false;

    os::CFile file;
    int64_t size = 0;
    // A file over IMAGE_MAX_BYTES is refused before any memory is allocated for it.
    if (!file.Open((directory + name).c_str(), os::FileMode::ReadBinary) || !file.GetSize(&size) ||
        size > IMAGE_MAX_BYTES)
        return false;
    const size_t length = static_cast<size_t>(size);
    std::unique_ptr<char[]> pText(new (std::nothrow) char[length + 1]);
    // A short read fails the whole count rather than counting part of the image.
    if (pText == nullptr || file.Read(pText.get(), length) != length) return false;
    return CountHexRecords(pText.get(), length, count);
}

// Intel HEX records for tests, with their checksums worked out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ":" and the bytes as digit pairs, the checksum appended.
inline std::string Line(std::vector<uint8_t> bytes) {
    // The checksum is the two's complement of the byte sum, so all bytes including it add to zero
    // modulo 256; the end record 00 00 00 01 sums to 1 and gets FF, and a sum of 0 yields 0x100,
    // which the cast turns into 00.
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(0x100 - sum));
    std::string text = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(b));
        text += pair;
    }
    return text;
}

// The byte count comes from data.size() cut to 8 bits, and the address is written high byte first.
inline std::string Record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return Line(bytes);
}

inline std::string Data(uint16_t address, size_t count, uint8_t value) {
    return Record(0x00, address, std::vector<uint8_t>(count, value));
}

// A type 04 record whose two data bytes, high byte first, give the upper 16 address bits.
inline std::string Upper(uint16_t upper) {
    return Record(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

const char* const END_RECORD = ":00000001FF";

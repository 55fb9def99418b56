#include "powermicro/hex_worker.h"

#include <cstring>

#include "foundation/debug_log.h"

namespace {

constexpr uint8_t NOT_A_DIGIT = 0xFF;
// In the pair table: either character is not a digit.
constexpr uint16_t NOT_A_PAIR = 0x100;

struct CHexTables {
    uint8_t m_Digit[256];  // digit value, or NOT_A_DIGIT
    bool m_Space[256];
};

constexpr CHexTables MakeTables() {
    CHexTables tables{};
    for (int c = 0; c < 256; ++c) {
        tables.m_Digit[c] = NOT_A_DIGIT;
        tables.m_Space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }
    for (int c = '0'; c <= '9'; ++c) tables.m_Digit[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) tables.m_Digit[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) tables.m_Digit[c] = static_cast<uint8_t>(c - 'a' + 10);
    return tables;
}

constexpr CHexTables TABLES = MakeTables();

// The byte of every two characters, indexed by first | second << 8: one
// look-up per pair keeps the common record fast.
const uint16_t* PairTable() {
    static const struct CPairTable {
        CPairTable() {
            for (int first = 0; first < 256; ++first) {
                for (int second = 0; second < 256; ++second) {
                    const uint8_t high = TABLES.m_Digit[first];
                    const uint8_t low = TABLES.m_Digit[second];
                    m_Pairs[first | second << 8] =
                        ((high | low) & 0xF0) != 0 ? NOT_A_PAIR : static_cast<uint16_t>(high << 4 | low);
                }
            }
        }
        uint16_t m_Pairs[65536];
    } s_Table;
    return s_Table.m_Pairs;
}

inline uint8_t Digit(const char* text, size_t at) { return TABLES.m_Digit[static_cast<uint8_t>(text[at])]; }

inline uint16_t Pair(const uint16_t* pairs, const char* text, size_t at) {
    return pairs[static_cast<uint8_t>(text[at]) | static_cast<uint8_t>(text[at + 1]) << 8];
}

unsigned Offset(size_t offset) { return static_cast<unsigned>(offset); }

constexpr size_t PREFETCH_DISTANCE = 1024;

inline void Prefetch(const char* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// A record's digits from just after its colon: as many whole pairs as
// follow, and the sum of their bytes. A digit without its partner is
// reported, not paired with what comes after it. Returns false only for a
// record too long to hold.
bool DecodeRecord(const uint16_t* pairs, const char* text, size_t length, size_t* position, uint8_t* record,
                  uint32_t* count, uint8_t* sum, bool* dangling) {
    size_t at = *position;
    *dangling = false;

    // The common record: its byte count says how many pairs follow, and
    // they are all there with no further digit behind them.
    if (at + 2 <= length) {
        const uint16_t first = Pair(pairs, text, at);
        const size_t end = at + 2 * (static_cast<size_t>(first & 0xFF) + HEX_RECORD_OVERHEAD);
        if (first != NOT_A_PAIR && end <= length && (end == length || Digit(text, end) == NOT_A_DIGIT)) {
            uint16_t invalid = 0;
            uint32_t total = 0;
            uint32_t n = 0;
            for (size_t i = at; i < end; i += 2, ++n) {
                const uint16_t pair = Pair(pairs, text, i);
                invalid |= pair;
                total += pair;
                record[n] = static_cast<uint8_t>(pair);
            }
            if ((invalid & NOT_A_PAIR) == 0) {
                *position = end;
                *count = n;
                *sum = static_cast<uint8_t>(total);
                return true;
            }
        }
    }

    uint32_t decoded = 0;
    uint8_t total = 0;
    while (at < length && Digit(text, at) != NOT_A_DIGIT) {
        if (decoded == HEX_RECORD_MAX_BYTES) return false;
        if (at + 1 == length || Digit(text, at + 1) == NOT_A_DIGIT) {
            *dangling = true;
            ++at;
            break;
        }
        record[decoded] = static_cast<uint8_t>(Pair(pairs, text, at));
        total = static_cast<uint8_t>(total + record[decoded++]);
        at += 2;
    }
    *position = at;
    *count = decoded;
    *sum = total;
    return true;
}

}  // namespace

bool RunHexWorker(const char* text, size_t length, IHexRecordUploader* uploader, uint8_t* buffer, size_t size) {
    if (buffer != nullptr && size != 0) std::memset(buffer, 0, size);
    const uint16_t* pairs = PairTable();
    uint32_t upperAddress = 0;
    uint8_t record[HEX_RECORD_MAX_BYTES];
    size_t at = 0;

    for (;;) {
        while (at < length) {
            const char c = text[at];
            if (TABLES.m_Space[static_cast<uint8_t>(c)]) {
                ++at;
            } else if (c == ';') {
                while (at < length && text[at] != '\r' && text[at] != '\n') ++at;
            } else {
                break;
            }
        }
        if (at >= length) {
            DebugLog("CPowerMicro::HexWorker: Missing EOF record\n");
            return false;
        }
        // The text is read once, front to back: ask for it ahead of time.
        if (length - at > PREFETCH_DISTANCE) Prefetch(text + at + PREFETCH_DISTANCE);
        const size_t offset = at;
        if (text[at] != ':') {
            DebugLog("CPowerMicro::HexWorker: Expected colon (offset %04X)\n", Offset(offset));
            return false;
        }
        ++at;

        uint32_t count = 0;
        uint8_t sum = 0;
        bool dangling = false;
        if (!DecodeRecord(pairs, text, length, &at, record, &count, &sum, &dangling)) {
            DebugLog("CPowerMicro::HexWorker: Line too long (offset %04X)\n", Offset(offset));
            return false;
        }
        if (sum != 0) {
            DebugLog("CPowerMicro::HexWorker: Invalid checksum (offset %04X)\n", Offset(offset));
            return false;
        }
        const uint32_t byteCount = count > 0 ? record[0] : 0;
        const uint8_t type = count > 3 ? record[3] : 0;
        // Besides a size that disagrees with the byte count, refused: a
        // record the I2C write cannot carry, and an address record that does
        // not hold exactly its two address bytes, which the boot loader
        // refuses only once the flash is erased.
        if (dangling || count < HEX_RECORD_OVERHEAD || count != byteCount + HEX_RECORD_OVERHEAD ||
            (type == HEX_TYPE_DATA && byteCount > HEX_UPLOAD_MAX_DATA) ||
            (type == HEX_TYPE_EXTENDED_LINEAR_ADDRESS && byteCount != HEX_ADDRESS_RECORD_DATA)) {
            DebugLog("CPowerMicro::HexWorker: Invalid record size (offset %04X)\n", Offset(offset));
            return false;
        }

        const uint8_t* data = record + 4;
        if (type == HEX_TYPE_END_OF_FILE) {
            DebugLog("CPowerMicro::HexWorker: All done!\n");
            return true;
        } else if (type == HEX_TYPE_EXTENDED_LINEAR_ADDRESS) {
            upperAddress = static_cast<uint32_t>(data[0] << 8 | data[1]);
        } else if (type == HEX_TYPE_DATA) {
            if (buffer != nullptr && byteCount != 0 && upperAddress == 0) {
                const size_t loadAddress = static_cast<size_t>(record[1] << 8 | record[2]);
                if (loadAddress + byteCount >= size) {
                    DebugLog("CPowerMicro::HexWorker: Address outside of image buffer (offset %04X)\n", Offset(offset));
                    return false;
                }
                std::memcpy(buffer + loadAddress, data, byteCount);
            }
        } else {
            DebugLog("CPowerMicro::HexWorker: Unexpected type %02X record (offset %04X)\n", static_cast<unsigned>(type),
                     Offset(offset));
            return false;
        }

        if (uploader != nullptr && uploader->UploadRecord(record, count) != 0) {
            DebugLog("CPowerMicro::HexWorker: Upload failed (offset %04X)\n", Offset(offset));
            return false;
        }
    }
}

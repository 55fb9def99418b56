/*
 * Turns a controller's saved register values, and the server and controller they belong to, into
 * the byte format the header describes, and back, and keeps them in one file. EncodeSavedSettings
 * builds the bytes with the little-endian Put helpers and ends them with a CRC-32.
 * DecodeSavedSettings walks the bytes with CReader and rejects anything malformed before it
 * compares the identity fields with the caller's key. CSavedSettingsFile::Write encodes the state
 * and replaces the file through a temporary one, Read loads the whole file and decodes it, and
 * Remove deletes it; the three share only the path.
 */
#include "flashlib/saved_settings_file.h"

#include <cstring>

#include "foundation/debug_log.h"
#include "os/file.h"

namespace {

const char MAGIC[8] = {'K', 'P', 'M', 'C', 'S', 'E', 'T', 'S'};
constexpr uint16_t FORMAT_VERSION = 1;
// Far more than the largest valid file; a longer one is not read.
constexpr int64_t LARGEST_FILE = 4096;
// Appended to the path to name the file that Write fills before renaming it over the path.
constexpr const wchar_t* TEMPORARY_SUFFIX = L".new";

// A reflected CRC-32 with polynomial 0xEDB88320, computed bit by bit. 0 - (crc & 1) is all ones
// when the low bit is set, so the polynomial is folded in only then. The nine bytes "123456789"
// give 0xCBF43926.
uint32_t Crc32(const uint8_t* bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Low byte first, the file's little-endian order; only the low 16 bits of value are written.
void Put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
void Put32(std::vector<uint8_t>* out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The text as UTF-16 code units, so that the bytes are the same whatever
// the width of wchar_t; a longer text than a count can say is cut.
void PutText(std::vector<uint8_t>* out, const CWString& text) {
    std::vector<uint16_t> units;
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        uint32_t c = static_cast<uint32_t>(text.GetAt(i));
        // Values past the last code point become the replacement character. A code point above
        // 0xFFFF splits into a surrogate pair: U+1F600 is 0xF600 after the subtraction, which
        // gives 0xD83D and 0xDE00.
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c > 0xFFFF) {
            c -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 | (c >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
    }
    // Cut to 0xFFFF units so that the count fits its u16.
    if (units.size() > 0xFFFF) units.resize(0xFFFF);
    Put16(out, static_cast<uint32_t>(units.size()));
    for (uint16_t unit : units) Put16(out, unit);
}

// The server's part of the file and the controller's part, as written.
std::vector<uint8_t> ServerPart(const CSettingsKey& key) {
    // Decode compares these bytes, not decoded texts, with the file's. The match is therefore
    // exact and case-sensitive, and texts cut by PutText compare as cut.
    std::vector<uint8_t> bytes;
    PutText(&bytes, key.m_ProductName);
    PutText(&bytes, key.m_SerialNumber);
    return bytes;
}

// Reads the file front to back; every read past the end fails.
class CReader {
public:
    // Keeps a reference, so the vector must outlive the reader.
    explicit CReader(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
    bool Take(size_t count, const uint8_t** at) {
        // m_Position never passes the size, so the subtraction cannot wrap. A count larger than
        // what is left fails without moving the position.
        if (m_Bytes.size() - m_Position < count) return false;
        *at = m_Bytes.data() + m_Position;
        m_Position += count;
        return true;
    }
    bool U16(uint32_t* value) {
        const uint8_t* at = nullptr;
        if (!Take(2, &at)) return false;
        *value = static_cast<uint32_t>(at[0] | at[1] << 8);
        return true;
    }
    // A count of 16-bit units and the units.
    bool Units(const uint8_t** at, uint32_t* count) { return U16(count) && Take(*count * 2u, at); }
    size_t Position() const { return m_Position; }

private:
    const std::vector<uint8_t>& m_Bytes;
    size_t m_Position = 0;
};

// Little-endian, the inverse of Put32.
uint32_t Get32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

// The head is 20 bytes: magic, version, type, register set, bus and address. With empty texts and
// no values, the whole file is 30 bytes.
std::vector<uint8_t> EncodeSavedSettings(const CSettingsKey& key, const CSavedState& state) {
    std::vector<uint8_t> bytes(MAGIC, MAGIC + sizeof MAGIC);
    Put16(&bytes, FORMAT_VERSION);
    // Type and register set keep only their low byte.
    bytes.push_back(static_cast<uint8_t>(key.m_ControllerType));
    bytes.push_back(static_cast<uint8_t>(state.m_RegisterSet));
    Put32(&bytes, static_cast<uint32_t>(key.m_Bus));
    Put32(&bytes, static_cast<uint32_t>(key.m_Address));
    const std::vector<uint8_t> server = ServerPart(key);
    bytes.insert(bytes.end(), server.begin(), server.end());
    // At most SAVED_VALUES_SIZE values are written, whatever m_Count says.
    const uint32_t count = state.m_Count < SAVED_VALUES_SIZE ? state.m_Count : SAVED_VALUES_SIZE;
    Put16(&bytes, count);
    for (uint32_t i = 0; i < count; ++i) Put16(&bytes, state.m_Values[i]);
    // The CRC covers every byte written so far, the magic included.
    Put32(&bytes, Crc32(bytes.data(), bytes.size()));
    return bytes;
}

// Every check that can find the file malformed runs before the key is looked at, so a damaged file
// never reports another server or controller.
uint32_t DecodeSavedSettings(const std::vector<uint8_t>& bytes, const CSettingsKey& key, CSavedState* state) {
    CReader reader(bytes);
    const uint8_t* magic = nullptr;
    const uint8_t* head = nullptr;
    const uint8_t* text = nullptr;
    const uint8_t* values = nullptr;
    const uint8_t* crc = nullptr;
    uint32_t version = 0;
    uint32_t length = 0;
    uint32_t count = 0;
    // The 10 head bytes are type, register set, bus and address; they are read here but checked
    // only after the CRC.
    if (!reader.Take(sizeof MAGIC, &magic) || std::memcmp(magic, MAGIC, sizeof MAGIC) != 0 || !reader.U16(&version) ||
        version != FORMAT_VERSION || !reader.Take(10, &head)) {
        return SETTINGSFILE_DAMAGED;
    }
    const size_t serverStart = reader.Position();
    // Both texts are only skipped here; the second one overwrites text and length.
    if (!reader.Units(&text, &length) || !reader.Units(&text, &length)) return SETTINGSFILE_DAMAGED;
    const size_t serverEnd = reader.Position();
    if (!reader.Units(&values, &count) || count > SAVED_VALUES_SIZE) return SETTINGSFILE_DAMAGED;
    // checked is where the CRC starts. The CRC must be the last 4 bytes, and a byte after it makes
    // the file damaged too.
    const size_t checked = reader.Position();
    if (!reader.Take(4, &crc) || reader.Position() != bytes.size() || Get32(crc) != Crc32(bytes.data(), checked)) {
        return SETTINGSFILE_DAMAGED;
    }
    const uint32_t registerSet = head[1];
    // The format allows only register sets 1 and 2.
    if (registerSet < 1 || registerSet > 2) return SETTINGSFILE_DAMAGED;

    // The server is checked before the controller, so a file from another server reports that even
    // when the controller differs too.
    if (std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(serverStart),
                             bytes.begin() + static_cast<ptrdiff_t>(serverEnd)) != ServerPart(key)) {
        return SETTINGSFILE_OTHER_SERVER;
    }
    if (head[0] != key.m_ControllerType || Get32(head + 2) != static_cast<uint32_t>(key.m_Bus) ||
        Get32(head + 6) != static_cast<uint32_t>(key.m_Address)) {
        return SETTINGSFILE_OTHER_CONTROLLER;
    }
    state->m_RegisterSet = registerSet;
    state->m_Count = count;
    // Slots past count are zeroed, so no value from an earlier state remains.
    for (uint32_t i = 0; i < SAVED_VALUES_SIZE; ++i) {
        state->m_Values[i] = i < count ? static_cast<uint16_t>(values[2 * i] | values[2 * i + 1] << 8) : 0;
    }
    return SETTINGSFILE_FOUND;
}

CSavedSettingsFile::CSavedSettingsFile(const CWString& path) : m_Path(path) {}

bool CSavedSettingsFile::Write(const CSettingsKey& key, const CSavedState& state) {
    const std::vector<uint8_t> bytes = EncodeSavedSettings(key, state);
    const CWString temporary = m_Path + TEMPORARY_SUFFIX;
    os::CFile file;
    // FlushToDisk must succeed before the rename, so the rename only happens once the data is on
    // the disk.
    bool written = file.Open(temporary.GetBuffer(), os::FileMode::WriteBinary) &&
                   file.Write(bytes.data(), bytes.size()) && file.FlushToDisk();
    // Close runs even after a failed Open or Write, and a failed Close fails the write as well.
    written = file.Close() && written;
    // On any failure the temporary file is deleted and the file at the path is left as it was.
    if (!written || !os::MoveFileReplacing(temporary.GetBuffer(), m_Path.GetBuffer())) {
        os::DeleteFile(temporary.GetBuffer());
        DebugLog("CSavedSettingsFile::Write: Can't write %s\n", m_Path.GetNarrow());
        return false;
    }
    DebugLog("CSavedSettingsFile::Write: %u values kept in %s\n", static_cast<unsigned>(state.m_Count),
             m_Path.GetNarrow());
    return true;
}

uint32_t CSavedSettingsFile::Read(const CSettingsKey& key, CSavedState* state) {
    os::CFile file;
    // Any failure to open counts as missing, not only an absent file.
    if (!file.Open(m_Path.GetBuffer(), os::FileMode::ReadBinary)) {
        DebugLog("CSavedSettingsFile::Read: No saved settings in %s\n", m_Path.GetNarrow());
        return SETTINGSFILE_MISSING;
    }
    int64_t size = 0;
    uint32_t result = SETTINGSFILE_DAMAGED;
    // A size above LARGEST_FILE or a short read stays DAMAGED without being decoded.
    if (file.GetSize(&size) && size >= 0 && size <= LARGEST_FILE) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (file.Read(bytes.data(), bytes.size()) == bytes.size()) result = DecodeSavedSettings(bytes, key, state);
    }
    switch (result) {
        case SETTINGSFILE_FOUND:
            DebugLog("CSavedSettingsFile::Read: %u values saved for this controller in %s\n",
                     static_cast<unsigned>(state->m_Count), m_Path.GetNarrow());
            break;
        case SETTINGSFILE_OTHER_SERVER:
            DebugLog("CSavedSettingsFile::Read: %s holds the settings of another server; not used\n",
                     m_Path.GetNarrow());
            break;
        case SETTINGSFILE_OTHER_CONTROLLER:
            DebugLog("CSavedSettingsFile::Read: %s holds the settings of another controller; not used\n",
                     m_Path.GetNarrow());
            break;
        default:
            DebugLog("CSavedSettingsFile::Read: %s is damaged; not used\n", m_Path.GetNarrow());
            break;
    }
    return result;
}

bool CSavedSettingsFile::Remove() {
    // A file that is already absent counts as success, so Remove can be called twice.
    if (!os::FileExists(m_Path.GetBuffer())) return true;
    if (!os::DeleteFile(m_Path.GetBuffer())) {
        DebugLog("CSavedSettingsFile::Remove: Can't remove %s\n", m_Path.GetNarrow());
        return false;
    }
    DebugLog("CSavedSettingsFile::Remove: Removed %s\n", m_Path.GetNarrow());
    return true;
}

/*
 * Keeps the flash as a fixed 64 KiB array for program memory and a sparse map for bytes above it;
 * Program, Byte and Erase route each address by comparing it with PROGRAM_SIZE. SaveState turns
 * both parts into runs of hex-coded bytes and skips erased stretches. RestoreState decodes those
 * runs into a freshly erased copy and replaces the object only when every run decodes and lies
 * within its part's range.
 */
#include "sim/board/flash_memory.h"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/config/json_values.h"
#include "sim/board/sha256.h"

namespace sim {

using nlohmann::json;

namespace {

// A stretch of erased bytes this long ends a saved run; shorter ones stay
// inside it, so an image's scattered 0xFF bytes do not split it up.
constexpr uint32_t RUN_GAP = 16;

// One programmed stretch, its bytes as hex text. A run without an address
// lies nowhere and is refused.
struct CSavedRun {
    // UINT64_MAX lies above every limit TakeRuns is given, so a run whose JSON has no address
    // fails the range check.
    uint64_t address = UINT64_MAX;
    std::string bytes;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedRun, address, bytes)

struct CSavedFlash {
    std::vector<CSavedRun> program;
    std::vector<CSavedRun> extended;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CSavedFlash, program, extended)

CSavedRun Run(uint32_t address, const std::string& bytes) {
    return {address, ToHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())};
}

// Calls take(address, bytes) for each run; false when one does not decode
// or lies outside [lowest, limit].
template <typename Take>
bool TakeRuns(const std::vector<CSavedRun>& runs, uint64_t lowest, uint64_t limit, Take take) {
    // The end check adds the decoded length: a program run of 0x20 bytes at 0xFFF0 ends at
    // 0x10010, past PROGRAM_SIZE, and is refused. Runs already taken stay taken when a later one
    // fails, so RestoreState writes them into a scratch object.
    for (const CSavedRun& run : runs) {
        std::string bytes;
        if (!FromHex(run.bytes, &bytes) || run.address < lowest || run.address > limit ||
            run.address + bytes.size() > limit + 1) {
            return false;
        }
        take(static_cast<uint32_t>(run.address), bytes);
    }
    return true;
}

}  // namespace

void CFlashMemory::Erase() {
    m_Program.fill(ERASED);
    m_Extended.clear();
}

// The end is summed in 64 bits so it cannot wrap: 0xFFF0 with 0x20 bytes ends at 0x10010 and is
// refused, while 0xFFFFFFF0 with 0x10 bytes ends exactly at 2^32 and fits.
bool CFlashMemory::Fits(uint32_t address, size_t count) {
    uint64_t end = static_cast<uint64_t>(address) + count;
    return address < PROGRAM_SIZE ? end <= PROGRAM_SIZE : end <= 0x100000000ull;
}

bool CFlashMemory::Program(uint32_t address, const uint8_t* data, size_t count) {
    // Checking first keeps address + i below from wrapping and leaves memory untouched on failure.
    if (!Fits(address, count)) return false;
    for (size_t i = 0; i < count; ++i) {
        uint32_t at = address + static_cast<uint32_t>(i);
        if (at < PROGRAM_SIZE) {
            m_Program[at] = data[i];
        } else {
            m_Extended[at] = data[i];
        }
    }
    return true;
}

// Extended addresses that were never programmed read as ERASED, as erased program memory does.
uint8_t CFlashMemory::Byte(uint32_t address) const {
    if (address < PROGRAM_SIZE) return m_Program[address];
    auto found = m_Extended.find(address);
    return found == m_Extended.end() ? ERASED : found->second;
}

bool CFlashMemory::Version(uint8_t* major, uint8_t* minor) const {
    uint8_t high = m_Program[VERSION_MAJOR];
    uint8_t low = m_Program[VERSION_MINOR];
    if (high > 15 || low > 15) return false;
    *major = high;
    *minor = low;
    return true;
}

void CFlashMemory::SetVersion(uint8_t major, uint8_t minor) {
    m_Program[VERSION_MAJOR] = major;
    m_Program[VERSION_MINOR] = minor;
}

std::string CFlashMemory::ProgramSha256() const { return Sha256Hex(m_Program.data(), m_Program.size()); }

json CFlashMemory::SaveState() const {
    CSavedFlash saved;
    std::vector<CSavedRun>& program = saved.program;
    uint32_t at = 0;
    while (at < PROGRAM_SIZE) {
        if (m_Program[at] == ERASED) {
            ++at;
            continue;
        }
        // The run ends before the first stretch of RUN_GAP erased bytes.
        uint32_t end = at + 1, gap = 0;
        // The scan stops once RUN_GAP erased bytes follow in a row, and end only moves past
        // non-erased bytes, so a run carries no trailing erased bytes. For example, bytes at
        // 0x100-0x10F, then eleven erased bytes, one byte at 0x11B and sixteen erased bytes give
        // one run, 0x100-0x11B.
        for (uint32_t i = at + 1; i < PROGRAM_SIZE && gap < RUN_GAP; ++i) {
            if (m_Program[i] == ERASED) {
                ++gap;
            } else {
                gap = 0;
                end = i + 1;
            }
        }
        program.push_back(Run(at, std::string(m_Program.begin() + at, m_Program.begin() + end)));
        at = end;
    }
    std::vector<CSavedRun>& extended = saved.extended;
    std::string bytes;
    uint32_t start = 0;
    // The map iterates in address order, so adjacent keys join one run and any gap starts a new
    // one.
    for (auto item = m_Extended.begin(); item != m_Extended.end(); ++item) {
        if (!bytes.empty() && item->first != start + bytes.size()) {
            extended.push_back(Run(start, bytes));
            bytes.clear();
        }
        if (bytes.empty()) start = item->first;
        bytes.push_back(static_cast<char>(item->second));
    }
    if (!bytes.empty()) extended.push_back(Run(start, bytes));
    return saved;
}

bool CFlashMemory::RestoreState(const json& state) {
    CSavedFlash saved;
    if (!ReadState(state, &saved)) return false;
    // A default-constructed copy starts erased, so bytes that no run names come back as ERASED.
    CFlashMemory loaded;
    bool ok = TakeRuns(saved.program, 0, PROGRAM_SIZE - 1, [&loaded](uint32_t address, const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) loaded.m_Program[address + i] = static_cast<uint8_t>(bytes[i]);
    });
    ok =
        ok && TakeRuns(saved.extended, PROGRAM_SIZE, 0xFFFFFFFF, [&loaded](uint32_t address, const std::string& bytes) {
            for (size_t i = 0; i < bytes.size(); ++i)
                loaded.m_Extended[address + static_cast<uint32_t>(i)] = static_cast<uint8_t>(bytes[i]);
        });
    if (!ok) return false;
    *this = loaded;
    return true;
}

}  // namespace sim

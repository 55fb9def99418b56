// SHA-256 of a byte block, for the digests kestrel-sim shows of flash
// contents (comparable with sha256sum of the same bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

using Sha256Digest = std::array<uint8_t, 32>;

class CSha256 {
public:
    CSha256();
    void Update(const uint8_t* data, size_t size);
    Sha256Digest Finish();

private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> m_State;
    std::array<uint8_t, 64> m_Block{};
    size_t m_Filled = 0;
    uint64_t m_Length = 0;  // bytes taken so far
};

Sha256Digest Sha256(const uint8_t* data, size_t size);
// Lower-case hex, as sha256sum prints it.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace sim

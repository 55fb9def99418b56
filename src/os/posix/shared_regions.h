// Files the simulated server shares with this process as driver memory,
// mapped once per path for the whole process.
#pragma once

#include <cstdint>
#include <string>

namespace os {
namespace posix {

// The base of the mapped region file (read/write, shared), mapping it on
// first use; null with *error set when it cannot be mapped or is smaller
// than size bytes.
uint8_t* MapSharedRegion(const std::string& path, uint64_t size, uint32_t* error);
// Unmaps a region; nothing happens for one that is not mapped.
void UnmapSharedRegion(const std::string& path);

}  // namespace posix
}  // namespace os

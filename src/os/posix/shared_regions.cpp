/*
 * Maps files shared by the simulated server into memory and keeps each mapping in one process-wide
 * registry keyed by path string. A later request for the same path returns the same base when the
 * mapping is large enough, and is refused when it asks for more. UnmapSharedRegion unmaps the
 * region and drops its entry. One mutex guards the registry for both calls.
 */
#include "os/posix/shared_regions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "os/no_destructor.h"
#include "os/process.h"

namespace os {
namespace posix {
namespace {

// The size is kept because munmap needs the mapped length.
struct Region {
    uint8_t* base;
    size_t size;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, Region> regions;
};

// Never destroyed: devices may still close during library teardown. Closing
// every channel empties it, so nothing stays allocated.
Registry& Regions() {
    static CNoDestructor<Registry> s_Registry;
    return s_Registry.Get();
}

uint32_t OpenError(int error) {
    switch (error) {
        case ENOENT:
            return WIN_ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return WIN_ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return WIN_ERROR_ACCESS_DENIED;
        case ENOMEM:
            return WIN_ERROR_NOT_ENOUGH_MEMORY;
        default:
            return WIN_ERROR_GEN_FAILURE;
    }
}

}  // namespace

uint8_t* MapSharedRegion(const std::string& path, uint64_t size, uint32_t* error) {
    *error = WIN_ERROR_SUCCESS;
    // The SIZE_MAX check matters where size_t is narrower than 64 bits; a zero length cannot be
    // mapped.
    if (size == 0 || size > SIZE_MAX) {
        *error = WIN_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    Registry& registry = Regions();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.regions.find(path);
    if (found != registry.regions.end()) {
        // There is no use count, so a single UnmapSharedRegion ends the mapping for every caller
        // of the path.
        if (found->second.size >= size) return found->second.base;
        // Remapping would move memory that addresses already point into.
        *error = WIN_ERROR_INVALID_PARAMETER;
        return nullptr;
    }

    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = OpenError(errno);
        return nullptr;
    }
    // Touching a mapping past the end of its file would raise SIGBUS.
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) < size) {
        close(fd);
        *error = WIN_ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // errno is saved first because close may change it.
    int mapError = errno;
    close(fd);
    if (base == MAP_FAILED) {
        *error = OpenError(mapError);
        return nullptr;
    }
    registry.regions[path] = Region{static_cast<uint8_t*>(base), static_cast<size_t>(size)};
    return static_cast<uint8_t*>(base);
}

void UnmapSharedRegion(const std::string& path) {
    Registry& registry = Regions();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.regions.find(path);
    if (found == registry.regions.end()) return;
    // Every base returned for this path is invalid after this call.
    munmap(found->second.base, found->second.size);
    registry.regions.erase(found);
}

}  // namespace posix
}  // namespace os

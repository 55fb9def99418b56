/*
 * Creates a file of the given size, truncating any existing one, with read and write access for
 * its owner only. The file is mapped shared, so writes reach it. The descriptor is closed right
 * after mmap because the mapping stays valid without it. Close unmaps and resets the size to 0.
 */
#include "os/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace os {

CMappedFile::~CMappedFile() { Close(); }

bool CMappedFile::Create(const std::string& path, uint64_t size) {
    Close();
    if (size == 0 || size > SIZE_MAX) return false;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return false;
    }
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base == MAP_FAILED) return false;
    m_pData = static_cast<uint8_t*>(base);
    m_Size = size;
    return true;
}

void CMappedFile::Close() {
    if (m_pData != nullptr) munmap(m_pData, static_cast<size_t>(m_Size));
    m_pData = nullptr;
    m_Size = 0;
}

}  // namespace os

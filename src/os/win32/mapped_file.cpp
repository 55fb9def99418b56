/*
 * Creates a file of a given size, replacing any file already at the path, and maps all of it for
 * reading and writing. Close unmaps the view and releases the mapping.
 */
#include "os/mapped_file.h"

#include "os/win32/windows_api.h"

namespace os {

CMappedFile::~CMappedFile() { Close(); }

bool CMappedFile::Create(const std::string& path, uint64_t size) {
    Close();
    // A zero size is refused because a section cannot be made over an empty file, and a size above
    // SIZE_MAX could not be mapped in one view.
    if (size == 0 || size > SIZE_MAX) return false;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The section's size extends the new, empty file with zero bytes.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                        static_cast<DWORD>(size), nullptr);
    // The mapping object keeps its own reference to the file, so the file handle is no longer
    // needed.
    CloseHandle(file);
    if (mapping == nullptr) return false;
    void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
    if (base == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    m_pData = static_cast<uint8_t*>(base);
    m_Size = size;
    m_Mapping = reinterpret_cast<intptr_t>(mapping);
    return true;
}

void CMappedFile::Close() {
    // The view is unmapped before the mapping closes, and both steps are guarded, so Close does
    // nothing on an empty object.
    if (m_pData != nullptr) UnmapViewOfFile(m_pData);
    if (m_Mapping != 0) CloseHandle(reinterpret_cast<HANDLE>(m_Mapping));
    m_pData = nullptr;
    m_Size = 0;
    m_Mapping = 0;
}

}  // namespace os

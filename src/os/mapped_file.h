// A file mapped into this process's memory, shared with every other mapping
// of the same file: memory that a simulated driver hands to its clients,
// which map the same file themselves.
#pragma once

#include <cstdint>
#include <string>

namespace os {

class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile();
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    // Creates the file (a native path; an existing one is cut to nothing
    // first) with `size` zero bytes and maps it for reading and writing.
    // False when the file cannot be made or mapped; nothing stays open then.
    bool Create(const std::string& path, uint64_t size);
    // Unmaps; the file stays.
    void Close();

    bool IsOpen() const { return m_pData != nullptr; }
    uint8_t* Data() const { return m_pData; }
    uint64_t Size() const { return m_Size; }

private:
    uint8_t* m_pData = nullptr;
    uint64_t m_Size = 0;
    intptr_t m_Mapping = 0;  // the Windows section handle; unused on POSIX
};

}  // namespace os

// What both backends' streams share: closing one and writing bytes.
#include "os/file.h"

#include <cstdio>

namespace os {

CFile::~CFile() { Close(); }

bool CFile::Close() {
    if (m_pStream == nullptr) return true;
    FILE* stream = static_cast<FILE*>(m_pStream);
    m_pStream = nullptr;
    bool failed = ferror(stream) != 0;
    if (fclose(stream) != 0) failed = true;
    return !failed;
}

bool CFile::Write(const void* data, size_t size) {
    if (m_pStream == nullptr || (data == nullptr && size > 0)) return false;
    return fwrite(data, 1, size, static_cast<FILE*>(m_pStream)) == size;
}

}  // namespace os

// What both backends' streams share: closing one.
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

}  // namespace os

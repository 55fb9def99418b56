#include "platform/sysio_target_file.h"

#include "os/file.h"
#include "os/wow64.h"
#include "platform/sysio_driver.h"
#include "platform/sysio_file_copy.h"

namespace {

bool ReadWhole(const CWString& path, std::vector<uint8_t>* bytes) {
    os::CExclusiveFile file;
    if (!file.Open(path.GetBuffer())) return false;
    std::vector<uint8_t> read;
    std::vector<uint8_t> chunk(SYSIO_COMPARE_CHUNK);
    for (;;) {
        uint32_t count = 0;
        if (!file.Read(chunk.data(), SYSIO_COMPARE_CHUNK, &count)) return false;
        if (count == 0) break;
        read.insert(read.end(), chunk.begin(), chunk.begin() + count);
    }
    bytes->swap(read);
    return true;
}

bool WriteWhole(const CWString& path, const std::vector<uint8_t>& bytes) {
    os::SetFileAttributesNormal(path.GetBuffer());
    os::CFile file;
    if (!file.Open(path.GetBuffer(), os::FileMode::WriteBinary)) return false;
    const bool written = file.Write(bytes.data(), bytes.size());
    return file.Close() && written;
}

}  // namespace

bool CSysioTargetFile::Provide(const CWString& source, const CWString& target) {
    os::CFsRedirectionOff nativeSystemDirectory;
    const bool existed = os::PathExists(target.GetBuffer());
    const SysioFileState state = CompareSysioFile(source, target);
    if (state == SysioFileState::Unreadable) return false;
    if (state == SysioFileState::Identical) return true;

    // Someone else's file is kept, to be put back at the removal; one that
    // this process made or replaced already is simply overwritten.
    std::vector<uint8_t> original;
    const bool foreign = existed && !m_Created && !m_Replaced;
    if (foreign && !ReadWhole(target, &original)) return false;
    if (!CopySysioFile(source, target)) return false;
    if (foreign) {
        m_Original.swap(original);
        m_Replaced = true;
    } else if (!existed) {
        m_Created = true;
    }
    return true;
}

void CSysioTargetFile::Withdraw(const CWString& target) {
    os::CFsRedirectionOff nativeSystemDirectory;
    // Failures are harmless: the copy stays behind, as a removal that could
    // not delete it always left it.
    if (m_Created) os::DeleteFile(target.GetBuffer());
    if (m_Replaced) WriteWhole(target, m_Original);
    Forget();
}

void CSysioTargetFile::Forget() {
    m_Created = false;
    m_Replaced = false;
    std::vector<uint8_t>().swap(m_Original);
}

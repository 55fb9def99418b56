/*
 * Compares the driver's source file with its drivers-directory copy, and copies it over.
 * CompareSysioFile reads both in lockstep, one chunk from each per round, and stops at the first
 * difference in count or bytes. CopySysioFile clears the target's attributes before the overwrite.
 */
#include "platform/sysio_file_copy.h"

#include <cstring>
#include <vector>

#include "os/file.h"
#include "platform/sysio_driver.h"

SysioFileState CompareSysioFile(const CWString& source, const CWString& target) {
    // Checked first, so a missing target comes back as Differs, not Unreadable.
    if (!os::PathExists(target.GetBuffer())) return SysioFileState::Differs;

    os::CExclusiveFile sourceFile;
    if (!sourceFile.Open(source.GetBuffer())) return SysioFileState::Unreadable;
    os::CExclusiveFile targetFile;
    if (!targetFile.Open(target.GetBuffer())) return SysioFileState::Unreadable;

    std::vector<uint8_t> sourceChunk(SYSIO_COMPARE_CHUNK);
    std::vector<uint8_t> targetChunk(SYSIO_COMPARE_CHUNK);
    for (;;) {
        uint32_t sourceRead = 0;
        uint32_t targetRead = 0;
        if (!sourceFile.Read(sourceChunk.data(), SYSIO_COMPARE_CHUNK, &sourceRead)) return SysioFileState::Unreadable;
        if (!targetFile.Read(targetChunk.data(), SYSIO_COMPARE_CHUNK, &targetRead)) return SysioFileState::Unreadable;
        // Counts that disagree in any round make the files different.
        if (sourceRead != targetRead) return SysioFileState::Differs;
        // Both ended in the same round after equal chunks: identical.
        if (sourceRead == 0) return SysioFileState::Identical;
        if (std::memcmp(sourceChunk.data(), targetChunk.data(), sourceRead) != 0) return SysioFileState::Differs;
    }
}

bool CopySysioFile(const CWString& source, const CWString& target) {
    // Fails harmlessly when there is no target yet.
    os::SetFileAttributesNormal(target.GetBuffer());
    return os::CopyFile(source.GetBuffer(), target.GetBuffer(), true);
}

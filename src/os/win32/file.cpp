// Files through the C runtime, whose text modes translate line ends.
#include "os/file.h"

#include <io.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "os/win32/handle.h"

namespace os {
namespace {

FILE* Stream(void* stream) { return static_cast<FILE*>(stream); }

// A "t" mode makes the runtime turn "\r\n" into "\n" on reading and "\n" into "\r\n" on writing.
// An enum value missing from the switch falls back to "rb". This table must stay in step with
// NarrowMode.
const wchar_t* WideMode(FileMode mode) {
    switch (mode) {
        case FileMode::ReadBinary:
            return L"rb";
        case FileMode::ReadText:
            return L"rt";
        case FileMode::WriteText:
            return L"wt";
        case FileMode::AppendText:
            return L"at";
        case FileMode::WriteBinary:
            return L"wb";
    }
    return L"rb";
}

const char* NarrowMode(FileMode mode) {
    switch (mode) {
        case FileMode::ReadBinary:
            return "rb";
        case FileMode::ReadText:
            return "rt";
        case FileMode::WriteText:
            return "wt";
        case FileMode::AppendText:
            return "at";
        case FileMode::WriteBinary:
            return "wb";
    }
    return "rb";
}

}  // namespace

// Close runs first, so a failed reopen still leaves the object with no stream.
bool CFile::Open(const wchar_t* path, FileMode mode) {
    Close();
    if (path == nullptr) return false;
    m_pStream = _wfopen(path, WideMode(mode));
    // Every mode except the two binary ones counts as text; the flag is set even when the open
    // failed.
    m_Text = mode != FileMode::ReadBinary && mode != FileMode::WriteBinary;
    return m_pStream != nullptr;
}

bool CFile::Open(const char* path, FileMode mode) {
    Close();
    if (path == nullptr) return false;
    m_pStream = fopen(path, NarrowMode(mode));
    m_Text = mode != FileMode::ReadBinary && mode != FileMode::WriteBinary;
    return m_pStream != nullptr;
}

// GetSize seeks to the end, reads the position and rewinds to the start, so any earlier read
// position is lost. When the rewind fails, *size is left unset.
bool CFile::GetSize(int64_t* size) {
    if (m_pStream == nullptr || size == nullptr) return false;
    FILE* stream = Stream(m_pStream);
    if (_fseeki64(stream, 0, SEEK_END) != 0) return false;
    __int64 end = _ftelli64(stream);
    if (_fseeki64(stream, 0, SEEK_SET) != 0 || end < 0) return false;
    *size = static_cast<int64_t>(end);
    return true;
}

bool CFile::Seek(int64_t offset) {
    if (m_pStream == nullptr || offset < 0) return false;
    return _fseeki64(Stream(m_pStream), offset, SEEK_SET) == 0;
}

size_t CFile::Read(void* buffer, size_t size) {
    if (m_pStream == nullptr || buffer == nullptr) return 0;
    return fread(buffer, 1, size, Stream(m_pStream));
}

// fgets needs room for the NUL, which is why size must be positive. It keeps the newline and
// returns false at end of file with nothing read.
bool CFile::ReadLine(char* buffer, int size) {
    if (m_pStream == nullptr || buffer == nullptr || size <= 0) return false;
    return fgets(buffer, size, Stream(m_pStream)) != nullptr;
}

bool CFile::WriteText(const char* text) {
    if (m_pStream == nullptr || text == nullptr) return false;
    // fputs returns a negative value (EOF) on failure.
    return fputs(text, Stream(m_pStream)) >= 0;
}

bool CFile::Flush() {
    if (m_pStream == nullptr) return false;
    return fflush(Stream(m_pStream)) == 0;
}

// Flush empties the stream's buffer into the system first; _commit then asks for the file's data
// on disk. A closed file stops at Flush, before _fileno could see a null stream.
bool CFile::FlushToDisk() { return Flush() && _commit(_fileno(Stream(m_pStream))) == 0; }

bool FindFirstFileName(const wchar_t* pattern, std::wstring* name) {
    if (pattern == nullptr || name == nullptr) return false;
    WIN32_FIND_DATAW data;
    win32::CFindHandle search(FindFirstFileW(pattern, &data));
    if (!search.IsValid()) return false;
    // A pattern over a directory's entries can match "." and ".." first; they are skipped.
    // CFindHandle closes the search on every return. Directories are not filtered out.
    do {
        // "." and ".." are no files.
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) {
            *name = data.cFileName;
            return true;
        }
    } while (FindNextFileW(search.Get(), &data));
    return false;
}

bool FileExists(const wchar_t* path) {
    if (path == nullptr) return false;
    DWORD attributes = GetFileAttributesW(path);
    // Unlike PathExists, this is false for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DeleteFile(const wchar_t* path) { return path != nullptr && DeleteFileW(path) != FALSE; }

bool RenameFile(const wchar_t* source, const wchar_t* target) {
    return source != nullptr && target != nullptr && MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool CreateDirectory(const wchar_t* path) { return path != nullptr && CreateDirectoryW(path, nullptr) != FALSE; }

// Like RenameFile, this replaces an existing target; MOVEFILE_WRITE_THROUGH also makes the call
// return only once the move has reached the disk.
bool MoveFileReplacing(const wchar_t* source, const wchar_t* target) {
    return source != nullptr && target != nullptr &&
           MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

bool GetFullPathName(const wchar_t* path, uint32_t capacity, std::wstring* full) {
    if (path == nullptr || full == nullptr || capacity == 0) return false;
    std::vector<wchar_t> buffer(capacity, L'\0');
    // The length without the NUL, or the size needed when it does not fit.
    DWORD length = GetFullPathNameW(path, capacity, buffer.data(), nullptr);
    // With capacity 10, an 11-character path returns the 12 it needs and fails, while a
    // 9-character path returns 9 and succeeds.
    if (length == 0 || length >= capacity) return false;
    full->assign(buffer.data(), length);
    return true;
}

}  // namespace os

namespace os {

DriveType GetDriveType(const wchar_t* rootDirectory) {
    UINT type = GetDriveTypeW(rootDirectory);
    // The system's values up to RamDisk become DriveType by number, so the enum must keep the
    // system's order; anything larger becomes Unknown.
    return type <= static_cast<UINT>(DriveType::RamDisk) ? static_cast<DriveType>(type) : DriveType::Unknown;
}

// Mode 0 tests existence only, so a directory counts.
bool PathExists(const wchar_t* path) { return path != nullptr && _waccess(path, 0) == 0; }

bool SetFileAttributesNormal(const wchar_t* path) {
    return path != nullptr && SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL) != FALSE;
}

bool CopyFile(const wchar_t* source, const wchar_t* target, bool overwrite) {
    // CopyFileW's third argument means "fail if the target exists", the inverse of overwrite.
    return source != nullptr && target != nullptr && CopyFileW(source, target, overwrite ? FALSE : TRUE) != FALSE;
}

struct ExclusiveFileState {
    win32::CHandle file;
};

CExclusiveFile::CExclusiveFile() = default;
CExclusiveFile::~CExclusiveFile() = default;

bool CExclusiveFile::Open(const wchar_t* path) {
    Close();
    if (path == nullptr) return false;
    std::unique_ptr<ExclusiveFileState> state(new (std::nothrow) ExclusiveFileState);
    if (!state) return false;
    // With share mode 0, no other handle can open the file while this one is held, and the open
    // fails if the file is already open elsewhere.
    state->file.Reset(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!state->file.IsValid()) return false;
    m_pState = std::move(state);
    return true;
}

bool CExclusiveFile::IsOpen() const { return m_pState != nullptr; }

void CExclusiveFile::Close() { m_pState.reset(); }

bool CExclusiveFile::Read(void* buffer, uint32_t size, uint32_t* read) {
    if (read != nullptr) *read = 0;
    if (!m_pState) return false;
    DWORD count = 0;
    // A synchronous read: count may be below size near the end of the file, and it is 0 with a
    // true result at the end.
    if (!ReadFile(m_pState->file.Get(), buffer, size, &count, nullptr)) return false;
    if (read != nullptr) *read = count;
    return true;
}

}  // namespace os

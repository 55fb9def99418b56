// Files and directory search. Paths are given in Windows form ("dir\name");
// the POSIX backend maps '\' to '/' and drops a leading drive ("C:").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace os {

enum class FileMode {
    ReadBinary,   // "rb"
    ReadText,     // "r"/"rt": CR LF reads as LF
    WriteText,    // "wt": created or truncated, LF writes as CR LF
    AppendText,   // "at": created when missing, LF writes as CR LF
    WriteBinary,  // "wb": created or truncated, bytes as they are
};

// One C runtime stream, closed when the object goes. Text modes translate
// line ends the Windows way on every platform, so files are byte-identical.
class CFile {
public:
    CFile() = default;
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    bool Open(const wchar_t* path, FileMode mode);
    bool Open(const char* path, FileMode mode);
    bool IsOpen() const { return m_pStream != nullptr; }
    // False when buffered data could not be written or the close failed.
    bool Close();

    // Size by seeking to the end; rewinds afterwards. False when the seek fails.
    bool GetSize(int64_t* size);
    // Moves to a byte offset from the start; meant for binary streams.
    bool Seek(int64_t offset);
    size_t Read(void* buffer, size_t size);
    // fgets: at most size-1 bytes, stops after a line feed, NUL-terminated.
    // False at end of file or on error with nothing read.
    bool ReadLine(char* buffer, int size);
    // fputs: false on a write error.
    bool WriteText(const char* text);
    // fwrite of raw bytes; meant for binary streams. False unless all were written.
    bool Write(const void* data, size_t size);
    bool Flush();
    // Flush, then have the system put the file's data on the disk
    // (_commit, fsync), so that it survives a power loss.
    bool FlushToDisk();

private:
    void* m_pStream = nullptr;  // FILE*
    bool m_Text = false;
};

// Name (without directory) of the first entry that matches the pattern
// ("dir\vq*.xml"; '*' and '?', without regard to case), in the order the
// file system lists it ("." and ".." skipped); false when none. Windows
// lists sorted, and so does the POSIX backend (case-folded).
bool FindFirstFileName(const wchar_t* pattern, std::wstring* name);

// True for an existing file; false for a directory or nothing.
bool FileExists(const wchar_t* path);
bool DeleteFile(const wchar_t* path);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING: the file at source takes the
// name target, in one step, replacing a file of that name.
bool RenameFile(const wchar_t* source, const wchar_t* target);
bool CreateDirectory(const wchar_t* path);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (rename
// on POSIX): the target is replaced in one step, so that it is either the
// old file or the new one, never a part of either.
bool MoveFileReplacing(const wchar_t* source, const wchar_t* target);

// GetFullPathNameW: the path made absolute against the current directory,
// "." and ".." resolved, in Windows form. False when it fails or the result
// and its NUL need more than `capacity` characters.
bool GetFullPathName(const wchar_t* path, uint32_t capacity, std::wstring* full);

// GetDriveTypeW of a root directory ("C:\").
enum class DriveType : uint32_t {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6
};
DriveType GetDriveType(const wchar_t* rootDirectory);

// _waccess(path, 0): whether anything exists at the path.
bool PathExists(const wchar_t* path);
// SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL): a read-only file becomes
// replaceable.
bool SetFileAttributesNormal(const wchar_t* path);
// CopyFileW; an existing target is overwritten when overwrite is true.
bool CopyFile(const wchar_t* source, const wchar_t* target, bool overwrite);

struct ExclusiveFileState;  // the backend's own

// A file opened for reading only, shared with nobody (GENERIC_READ, no
// sharing, OPEN_EXISTING), read in raw chunks.
class CExclusiveFile {
public:
    CExclusiveFile();
    ~CExclusiveFile();
    CExclusiveFile(const CExclusiveFile&) = delete;
    CExclusiveFile& operator=(const CExclusiveFile&) = delete;

    bool Open(const wchar_t* path);
    bool IsOpen() const;
    void Close();
    // ReadFile: false on a failed read; *read 0 at the end.
    bool Read(void* buffer, uint32_t size, uint32_t* read);

private:
    std::unique_ptr<ExclusiveFileState> m_pState;
};

}  // namespace os

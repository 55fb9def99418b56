// Files through stdio. Text modes translate line ends as the Windows C
// runtime does, so that files written here are byte-identical to Windows'.
#include "os/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "os/posix/convert.h"
#include "os/posix/sim_client.h"
#include "os/process.h"

namespace os {
namespace {

constexpr int END_OF_TEXT = 0x1A;  // Ctrl-Z ends a file read in text mode

FILE* Stream(void* stream) { return static_cast<FILE*>(stream); }

// Every mode opens the stream in binary, so stdio never changes bytes; the line-end translation
// for text modes is done by Read, ReadLine and WriteText below. Only the write modes truncate, and
// only AppendText appends. The final return covers a value outside the enumeration.
const char* ModeText(FileMode mode) {
    switch (mode) {
        case FileMode::ReadBinary:
        case FileMode::ReadText:
            return "rb";
        case FileMode::WriteText:
        case FileMode::WriteBinary:
            return "wb";
        case FileMode::AppendText:
            return "ab";
    }
    return "rb";
}

// One character of a text-mode read: CR LF reads as LF, a lone CR stays,
// Ctrl-Z is the end of the file.
int GetTextChar(FILE* stream) {
    int c = getc(stream);
    if (c == END_OF_TEXT) {
        // Seeking to the end makes every later read also see the end, not just this one, so
        // nothing after the Ctrl-Z is ever returned.
        fseeko(stream, 0, SEEK_END);
        return EOF;
    }
    if (c == '\r') {
        // The byte after a CR is read ahead; when it is not LF it is pushed back so the next call
        // returns it. A CR at the very end of the file is returned as it is.
        int next = getc(stream);
        if (next == '\n') return '\n';
        if (next != EOF) ungetc(next, stream);
    }
    return c;
}

}  // namespace

bool CFile::Open(const wchar_t* path, FileMode mode) {
    if (path == nullptr) return false;
    return Open(posix::ToNarrow(path).c_str(), mode);
}

bool CFile::Open(const char* path, FileMode mode) {
    // Closing first means a reopen never leaks the earlier stream; when fopen fails the object
    // stays closed.
    Close();
    if (path == nullptr) return false;
    std::string mapped = posix::MapPath(path);
    m_pStream = fopen(mapped.c_str(), ModeText(mode));
    // Text translation applies to ReadText, WriteText and AppendText; only the two binary modes
    // pass bytes through unchanged.
    m_Text = mode != FileMode::ReadBinary && mode != FileMode::WriteBinary;
    return m_pStream != nullptr;
}

// The size is the byte count on disk, including CRs and anything after a Ctrl-Z, so it can exceed
// what a text-mode Read returns. On success the position is rewound to the start, whatever it was
// before.
bool CFile::GetSize(int64_t* size) {
    if (m_pStream == nullptr || size == nullptr) return false;
    FILE* stream = Stream(m_pStream);
    if (fseeko(stream, 0, SEEK_END) != 0) return false;
    off_t end = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0 || end < 0) return false;
    *size = static_cast<int64_t>(end);
    return true;
}

// Offsets are raw byte offsets even in text mode; a negative offset is refused before fseeko.
bool CFile::Seek(int64_t offset) {
    if (m_pStream == nullptr || offset < 0) return false;
    return fseeko(Stream(m_pStream), static_cast<off_t>(offset), SEEK_SET) == 0;
}

// In text mode the count is of translated characters: a file holding "a\r\nb" read with size 10
// fills "a\nb" and returns 3. A result below size therefore means the end, a Ctrl-Z or a read
// error, not a short buffer.
size_t CFile::Read(void* buffer, size_t size) {
    if (m_pStream == nullptr || buffer == nullptr) return 0;
    FILE* stream = Stream(m_pStream);
    if (!m_Text) return fread(buffer, 1, size, stream);
    char* out = static_cast<char*>(buffer);
    size_t count = 0;
    while (count < size) {
        int c = GetTextChar(stream);
        if (c == EOF) break;
        out[count++] = static_cast<char>(c);
    }
    return count;
}

// In text mode the line stops after its LF, which is kept, or once size - 1 characters are stored,
// and is always null-terminated. With size 4 and the line "abcdef\r\n", three calls give "abc",
// "def" and "\n".
bool CFile::ReadLine(char* buffer, int size) {
    if (m_pStream == nullptr || buffer == nullptr || size <= 0) return false;
    FILE* stream = Stream(m_pStream);
    if (!m_Text) return fgets(buffer, size, stream) != nullptr;
    int count = 0;
    while (count < size - 1) {
        int c = GetTextChar(stream);
        if (c == EOF) break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[count] = '\0';
    // A read error ends the loop just as the end of file does; it is reported as failure instead
    // of a partial line.
    if (ferror(stream)) return false;
    // Nothing read means the end of file, except with size 1, where there is room only for the
    // terminator and the empty string counts as success.
    return count > 0 || size == 1;
}

// In text mode each LF is written as CR LF, so "a\nb" becomes "a\r\nb"; CRs already in the text
// are left alone, so "\r\n" becomes "\r\r\n". A failed write returns false with the earlier pieces
// already written.
bool CFile::WriteText(const char* text) {
    if (m_pStream == nullptr || text == nullptr) return false;
    FILE* stream = Stream(m_pStream);
    if (!m_Text) return fputs(text, stream) >= 0;
    while (*text != '\0') {
        const char* lineFeed = strchr(text, '\n');
        size_t length = lineFeed != nullptr ? static_cast<size_t>(lineFeed - text) : strlen(text);
        if (length > 0 && fwrite(text, 1, length, stream) != length) return false;
        if (lineFeed == nullptr) break;
        if (fwrite("\r\n", 1, 2, stream) != 2) return false;
        text = lineFeed + 1;
    }
    return true;
}

// Only moves the stdio buffer to the kernel; FlushToDisk also asks for the data to reach the disk.
bool CFile::Flush() {
    if (m_pStream == nullptr) return false;
    return fflush(Stream(m_pStream)) == 0;
}

// Flush fails for a closed file, so fileno is never called with a null stream.
bool CFile::FlushToDisk() { return Flush() && fsync(fileno(Stream(m_pStream))) == 0; }

namespace {

// Folding uses towupper, so the result follows the current C locale.
wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

// Windows wildcards: '*' any run, '?' one character, without regard to case.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
    // Backtracking matcher: star remembers the last '*' and resume the name position it started
    // at. On a mismatch the star swallows one more character and matching restarts after it. For
    // "*.TXT" against "a.b.txt", the first '.' fails at 'b', the star grows, and ".txt" finally
    // matches at the last dot.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern != L'\0' && Fold(*pattern) == Fold(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

// Orders names case-insensitively with shorter prefixes first; names equal apart from case fall
// back to exact comparison, so the order is strict and "A.TXT" sorts before "a.txt".
bool FoldedLess(const std::wstring& a, const std::wstring& b) {
    size_t length = std::min(a.size(), b.size());
    for (size_t i = 0; i < length; ++i) {
        wchar_t x = Fold(a[i]);
        wchar_t y = Fold(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

// Lets the unique_ptr close the directory on every return after opendir.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// The mapped path is split at its last '/': a name without one is looked up in ".", and "/x" in
// "/". A trailing '/' leaves an empty pattern, which finds nothing. "*.*" becomes "*" so names
// without a dot match too. Only the entry name is returned.
bool FindFirstFileName(const wchar_t* pattern, std::wstring* name) {
    if (pattern == nullptr || name == nullptr) return false;
    std::string mapped = posix::MapPath(pattern);
    size_t slash = mapped.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : mapped.substr(0, slash);
    std::wstring last = posix::ToWide(slash == std::string::npos ? mapped.c_str() : mapped.c_str() + slash + 1);
    if (last.empty()) return false;
    if (last == L"*.*") last = L"*";

    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) return false;
    // Windows lists a directory sorted; take the first match in that order.
    bool found = false;
    std::wstring best;
    // readdir has no defined order, so every entry is scanned and the smallest match by FoldedLess
    // is kept.
    while (struct dirent* entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::wstring candidate = posix::ToWide(entry->d_name);
        if (!Matches(last.c_str(), candidate.c_str())) continue;
        if (!found || FoldedLess(candidate, best)) {
            best = candidate;
            found = true;
        }
    }
    // On no match *name is left as it was.
    if (found) *name = best;
    return found;
}

bool FileExists(const wchar_t* path) {
    if (path == nullptr) return false;
    struct stat info;
    // stat follows symbolic links, so a dangling link is not a file; anything but a directory
    // counts, including devices and FIFOs.
    return stat(posix::MapPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DeleteFile(const wchar_t* path) {
    if (path == nullptr) return false;
    return unlink(posix::MapPath(path).c_str()) == 0;
}

// rename replaces an existing target in one step; empty mapped paths are refused first.
bool RenameFile(const wchar_t* source, const wchar_t* target) {
    if (source == nullptr || target == nullptr) return false;
    std::string from = posix::MapPath(source);
    std::string to = posix::MapPath(target);
    if (from.empty() || to.empty()) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDirectory(const wchar_t* path) {
    if (path == nullptr) return false;
    // The 0777 mode is reduced by the process umask; an existing directory or a missing parent
    // makes mkdir fail.
    return mkdir(posix::MapPath(path).c_str(), 0777) == 0;
}

bool MoveFileReplacing(const wchar_t* source, const wchar_t* target) {
    if (source == nullptr || target == nullptr) return false;
    std::string from = posix::MapPath(source);
    std::string to = posix::MapPath(target);
    if (from.empty() || to.empty() || rename(from.c_str(), to.c_str()) != 0) return false;
    // The new name itself must reach the disk too.
    size_t slash = to.rfind('/');
    // Only the rename decides the result: if the directory cannot be opened or fsync fails, true
    // is still returned.
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
    return true;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only ASCII letters are drive letters.
bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// Worked example with current directory "C:\work": "C:a\..\b" keeps the drive "C:", becomes
// "\work\a\..\b" and ends as "C:\work\b". "\\srv\share\x" keeps "\" as its drive, is already
// rooted, and comes out as "\\srv\share\x".
bool GetFullPathName(const wchar_t* path, uint32_t capacity, std::wstring* full) {
    if (path == nullptr || *path == L'\0' || full == nullptr) return false;
    std::wstring text(path);
    std::wstring drive;
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == L':') {
        drive = text.substr(0, 2);
        text.erase(0, 2);
    } else if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) {
        // UNC: "\\server\share" stays the root of the path.
        drive = L"\\";
        text.erase(0, 1);
    }
    // A relative path (also a drive-relative one: this port has no per-drive
    // directories) continues the current directory; a rooted one without a
    // drive is on the current directory's drive.
    if (drive.empty() || text.empty() || !IsSeparator(text[0])) {
        std::wstring current = GetCurrentDirectory();
        if (current.empty()) return false;
        if (current.size() >= 2 && IsLetter(current[0]) && current[1] == L':') {
            if (drive.empty()) drive = current.substr(0, 2);
            current.erase(0, 2);
        }
        if (text.empty() || !IsSeparator(text[0])) text = current + L"\\" + text;
    }

    std::vector<std::wstring> parts;
    size_t start = 0;
    // Using <= also takes the piece after the last separator; empty pieces from doubled separators
    // and "." vanish, and ".." at the root has nothing to drop.
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::wstring part = text.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::wstring result = drive;
    for (const std::wstring& part : parts) result += L"\\" + part;
    // A trailing separator stays, as GetFullPathNameW keeps it.
    if (parts.empty() || IsSeparator(text.back())) result += L'\\';
    // capacity counts the terminating null, as a Windows buffer size does, so capacity 0 always
    // fails and *full is left unchanged.
    if (result.size() + 1 > capacity) return false;
    *full = result;
    return true;
}

}  // namespace os

namespace os {
namespace {

// The server's reply indexes this table directly, so the order of entries decides what each number
// means; a number past the end gives Unknown.
constexpr DriveType DRIVE_TYPES[] = {DriveType::Unknown, DriveType::NoRootDir, DriveType::Removable, DriveType::Fixed,
                                     DriveType::Remote,  DriveType::CdRom,     DriveType::RamDisk};

// The drive letter a root directory names ("C:\", "C:" or "C:/"), upper
// case; '\0' for anything else.
char RootLetter(const wchar_t* root) {
    if (root == nullptr) return 'C';  // the current directory is always on C:
    // A lone separator is the root of the current drive.
    if (IsSeparator(root[0]) && root[1] == L'\0') return 'C';
    if (!IsLetter(root[0]) || root[1] != L':') return '\0';
    // "C:x" or "C:\x" are not roots.
    if (root[2] != L'\0' && !(IsSeparator(root[2]) && root[3] == L'\0')) return '\0';
    return static_cast<char>(std::towupper(static_cast<wint_t>(root[0])));
}

}  // namespace

DriveType GetDriveType(const wchar_t* rootDirectory) {
    char letter = RootLetter(rootDirectory);
    if (letter == '\0') return DriveType::NoRootDir;
    simwire::CWireWriter request = posix::SimRequest(simwire::Op::DriveType);
    request.U8(static_cast<uint8_t>(letter));
    uint32_t type = 0;
    posix::SimResult result = posix::SimTransact(request, 0, [&](simwire::CWireReader& reply) {
        type = reply.U32();
        return true;
    });
    // Without a server the Linux file system is the one fixed drive C:.
    if (result != posix::SimResult::Ok) return letter == 'C' ? DriveType::Fixed : DriveType::NoRootDir;
    return type < sizeof DRIVE_TYPES / sizeof DRIVE_TYPES[0] ? DRIVE_TYPES[type] : DriveType::Unknown;
}

// Directories count as well as files; access follows symbolic links.
bool PathExists(const wchar_t* path) {
    if (path == nullptr) return false;
    std::string mapped = posix::MapPath(path);
    return !mapped.empty() && access(mapped.c_str(), F_OK) == 0;
}

// A read-only file is one without its owner's write permission; even a
// process that may write anything (root) treats it so.
bool SetFileAttributesNormal(const wchar_t* path) {
    if (path == nullptr) return false;
    std::string mapped = posix::MapPath(path);
    struct stat info;
    if (mapped.empty() || stat(mapped.c_str(), &info) != 0) return false;
    // Every other permission bit, including setuid, setgid and sticky, is kept; only the owner's
    // write bit is added.
    return chmod(mapped.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

namespace {

// Owns one descriptor, -1 when empty, and cannot be copied, so exactly one owner closes it.
class CDescriptor {
public:
    explicit CDescriptor(int descriptor = -1) : m_Descriptor(descriptor) {}
    ~CDescriptor() { Reset(); }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;

    int Get() const { return m_Descriptor; }
    bool IsValid() const { return m_Descriptor >= 0; }
    // The old descriptor is replaced even when its close fails; the result lets callers catch
    // errors that only show at close.
    bool Reset(int descriptor = -1) {
        bool closed = m_Descriptor < 0 || close(m_Descriptor) == 0;
        m_Descriptor = descriptor;
        return closed;
    }

private:
    int m_Descriptor;
};

// read() until size bytes or the end; false on an error.
bool ReadFully(int descriptor, void* buffer, size_t size, size_t* done) {
    char* out = static_cast<char*>(buffer);
    *done = 0;
    while (*done < size) {
        ssize_t count = read(descriptor, out + *done, size - *done);
        // A signal interrupting read is retried. *done keeps what was read even when false is
        // returned.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) break;
        *done += static_cast<size_t>(count);
    }
    return true;
}

bool WriteFully(int descriptor, const void* buffer, size_t size) {
    const char* in = static_cast<const char*>(buffer);
    while (size > 0) {
        ssize_t count = write(descriptor, in, size);
        if (count < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, since the loop would otherwise make no
        // progress.
        if (count <= 0) return false;
        in += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

// As CopyFileW: the target gets the source's contents and attributes; an
// existing target must be writable (not read-only) and is replaced in place.
bool CopyFile(const wchar_t* source, const wchar_t* target, bool overwrite) {
    if (source == nullptr || target == nullptr) return false;
    std::string from = posix::MapPath(source);
    std::string to = posix::MapPath(target);
    if (from.empty() || to.empty()) return false;
    CDescriptor input(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat sourceInfo;
    if (!input.IsValid() || fstat(input.Get(), &sourceInfo) != 0 || S_ISDIR(sourceInfo.st_mode)) return false;
    struct stat targetInfo;
    if (stat(to.c_str(), &targetInfo) == 0) {
        // A target without the owner's write bit is refused even for root, the same read-only rule
        // SetFileAttributesNormal clears.
        if (!overwrite || S_ISDIR(targetInfo.st_mode) || (targetInfo.st_mode & S_IWUSR) == 0) return false;
        // A file copied onto itself: Windows refuses the second open.
        if (targetInfo.st_dev == sourceInfo.st_dev && targetInfo.st_ino == sourceInfo.st_ino) return false;
    }
    // O_TRUNC reuses an existing target file; 0666 applies only to a new one, and fchmod below
    // sets the source's bits either way.
    CDescriptor output(open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.IsValid()) return false;
    // A read shorter than the chunk happens only at the end of the file: a 100000-byte file is
    // copied as 65536 bytes and then 34464, after which the loop stops.
    std::vector<char> chunk(1 << 16);
    bool copied = true;
    for (;;) {
        size_t count = 0;
        if (!ReadFully(input.Get(), chunk.data(), chunk.size(), &count) ||
            (count > 0 && !WriteFully(output.Get(), chunk.data(), count))) {
            copied = false;
            break;
        }
        if (count < chunk.size()) break;
    }
    copied = copied && fchmod(output.Get(), sourceInfo.st_mode & 07777) == 0;
    // Reset is evaluated first, so the target is always closed before a possible unlink, and a
    // failed close fails the copy.
    copied = output.Reset() && copied;
    // A half-written copy does not stay behind.
    if (!copied) unlink(to.c_str());
    return copied;
}

// Destroying the state closes the descriptor, which releases the lock taken in Open.
struct ExclusiveFileState {
    CDescriptor descriptor;
};

CExclusiveFile::CExclusiveFile() = default;
CExclusiveFile::~CExclusiveFile() = default;

// No sharing is an exclusive lock on the open file: a second open of the
// same file, here or in another process, fails while this one lasts.
bool CExclusiveFile::Open(const wchar_t* path) {
    Close();
    if (path == nullptr) return false;
    std::string mapped = posix::MapPath(path);
    if (mapped.empty()) return false;
    std::unique_ptr<ExclusiveFileState> state(new (std::nothrow) ExclusiveFileState);
    if (!state) return false;
    // flock works on a descriptor opened read-only, so the exclusive lock needs no write access to
    // the file.
    state->descriptor.Reset(open(mapped.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (!state->descriptor.IsValid() || fstat(state->descriptor.Get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return false;
    }
    // LOCK_NB fails at once while another open file holds the lock; on this and every earlier
    // failure the state is freed and its descriptor closed.
    if (flock(state->descriptor.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    m_pState = std::move(state);
    return true;
}

bool CExclusiveFile::IsOpen() const { return m_pState != nullptr; }

// Freeing the state closes the descriptor, which ends the lock.
void CExclusiveFile::Close() { m_pState.reset(); }

// Reads from the current position until size bytes or the end; on a read error false is returned
// and *read stays 0, even if some bytes had arrived.
bool CExclusiveFile::Read(void* buffer, uint32_t size, uint32_t* read) {
    if (read != nullptr) *read = 0;
    if (!m_pState || (buffer == nullptr && size > 0)) return false;
    size_t done = 0;
    if (!ReadFully(m_pState->descriptor.Get(), buffer, size, &done)) return false;
    if (read != nullptr) *read = static_cast<uint32_t>(done);
    return true;
}

}  // namespace os

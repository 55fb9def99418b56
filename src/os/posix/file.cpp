// Files through stdio. Text modes translate line ends as the Windows C
// runtime does, so that files written here are byte-identical to Windows'.
#include "os/file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "os/posix/convert.h"
#include "os/process.h"

namespace os {
namespace {

constexpr int kEndOfText = 0x1A;  // Ctrl-Z ends a file read in text mode

FILE* Stream(void* stream) { return static_cast<FILE*>(stream); }

const char* ModeText(FileMode mode) {
    switch (mode) {
        case FileMode::ReadBinary:
        case FileMode::ReadText:
            return "rb";
        case FileMode::WriteText:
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
    if (c == kEndOfText) {
        fseeko(stream, 0, SEEK_END);
        return EOF;
    }
    if (c == '\r') {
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
    Close();
    if (path == nullptr) return false;
    std::string mapped = posix::MapPath(path);
    m_pStream = fopen(mapped.c_str(), ModeText(mode));
    m_Text = mode != FileMode::ReadBinary;
    return m_pStream != nullptr;
}

bool CFile::GetSize(int64_t* size) {
    if (m_pStream == nullptr || size == nullptr) return false;
    FILE* stream = Stream(m_pStream);
    if (fseeko(stream, 0, SEEK_END) != 0) return false;
    off_t end = ftello(stream);
    if (fseeko(stream, 0, SEEK_SET) != 0 || end < 0) return false;
    *size = static_cast<int64_t>(end);
    return true;
}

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
    if (ferror(stream)) return false;
    return count > 0 || size == 1;
}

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

bool CFile::Flush() {
    if (m_pStream == nullptr) return false;
    return fflush(Stream(m_pStream)) == 0;
}

namespace {

wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

// Windows wildcards: '*' any run, '?' one character, without regard to case.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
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

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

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
    while (struct dirent* entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::wstring candidate = posix::ToWide(entry->d_name);
        if (!Matches(last.c_str(), candidate.c_str())) continue;
        if (!found || FoldedLess(candidate, best)) {
            best = candidate;
            found = true;
        }
    }
    if (found) *name = best;
    return found;
}

bool FileExists(const wchar_t* path) {
    if (path == nullptr) return false;
    struct stat info;
    return stat(posix::MapPath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DeleteFile(const wchar_t* path) {
    if (path == nullptr) return false;
    return unlink(posix::MapPath(path).c_str()) == 0;
}

bool CreateDirectory(const wchar_t* path) {
    if (path == nullptr) return false;
    return mkdir(posix::MapPath(path).c_str(), 0777) == 0;
}

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool GetFullPathName(const wchar_t* path, uint32_t capacity, std::wstring* full) {
    if (path == nullptr || *path == L'\0' || full == nullptr) return false;
    std::wstring text(path);
    std::wstring drive;
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == L':') {
        drive = text.substr(0, 2);
        text.erase(0, 2);
    }
    // A relative path (also a drive-relative one: this port has no per-drive
    // directories) continues the current directory.
    if (text.empty() || !IsSeparator(text[0])) {
        std::wstring current = GetCurrentDirectory();
        if (current.empty()) return false;
        if (current.size() >= 2 && IsLetter(current[0]) && current[1] == L':') {
            if (drive.empty()) drive = current.substr(0, 2);
            current.erase(0, 2);
        }
        text = current + L"\\" + text;
    }

    std::vector<std::wstring> parts;
    size_t start = 0;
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
    if (result.size() + 1 > capacity) return false;
    *full = result;
    return true;
}

}  // namespace os

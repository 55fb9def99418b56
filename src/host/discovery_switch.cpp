/*
 * Finds the discovery switch and its report file on a command line, quotes a file name for such a
 * line, and turns a report file into a full path shown in the platform's form.
 */
#include "host/discovery_switch.h"

#include "os/command_line.h"
#include "os/process.h"

const wchar_t* const DEFAULT_REPORT_FILE = L"VQ099999_disc.xml";

namespace {

size_t FindSwitch(const std::wstring& line, size_t from, wchar_t lead) {
    // Matches a space, the lead character, d or D, and a space, as in " /d " or " -D ".
    for (size_t i = from; i + 4 <= line.size(); ++i) {
        if (line[i] == L' ' && line[i + 1] == lead && (line[i + 2] == L'd' || line[i + 2] == L'D') &&
            line[i + 3] == L' ')
            return i;
    }
    return std::wstring::npos;
}

bool HasDrive(const std::wstring& path) {
    return path.size() >= 2 && path[1] == L':' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

}  // namespace

bool FindDiscoverySwitch(const std::wstring& commandLine, std::wstring* reportFile) {
    // The added space lets a switch at the end of the line match, and gives an unquoted token a
    // space to stop at.
    std::wstring line = commandLine + L" ";
    // Searching starts past the program name, so the name itself cannot supply the switch.
    size_t arguments = os::GetProgramNameLength(line.c_str());
    size_t at = FindSwitch(line, arguments, L'/');
    if (at == std::wstring::npos) at = FindSwitch(line, arguments, L'-');
    if (at == std::wstring::npos) return false;

    size_t start = line.find_first_not_of(L' ', at + 4);
    std::wstring token;
    if (start != std::wstring::npos) {
        if (line[start] == L'"') {
            size_t end = line.find(L'"', start + 1);
            // A quote left open takes the rest of the line, added space included.
            token = line.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
        } else {
            token = line.substr(start, line.find(L' ', start) - start);
        }
    }
    *reportFile = token.empty() ? DEFAULT_REPORT_FILE : token;
    return true;
}

bool QuoteReportFile(const std::wstring& file, std::wstring* token) {
    if (file.empty() || file.find(L'"') != std::wstring::npos) return false;
    *token = file.find(L' ') == std::wstring::npos ? file : L"\"" + file + L"\"";
    return true;
}

std::wstring GetFullPath(const std::wstring& file) {
    std::wstring path = file;
    for (wchar_t& character : path) {
        if (character == L'/') character = L'\\';
    }
    if (HasDrive(path) || (!path.empty() && path[0] == L'\\')) return path;
    std::wstring directory = os::GetCurrentDirectory();
    if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
    return directory + path;
}

std::wstring ToNativePath(const std::wstring& path) {
    if (os::IsWindows()) return path;
    // Off Windows, a drive is dropped and the separators are flipped: C:\r\x.xml becomes /r/x.xml.
    std::wstring native = HasDrive(path) ? path.substr(2) : path;
    for (wchar_t& character : native) {
        if (character == L'\\') character = L'/';
    }
    return native;
}

// Text and path conversions of the POSIX backend.
#pragma once

#include <string>

namespace os {
namespace posix {

// Wide to narrow under the process locale; UTF-8 where the locale cannot
// represent the text (the "C" locale and non-ASCII names).
std::string ToNarrow(const wchar_t* text);
// Narrow to wide under the process locale, else from UTF-8 (invalid bytes
// become U+FFFD).
std::wstring ToWide(const char* text);

// Locale-independent UTF-8, as the simulated server's wire carries text.
std::string ToUtf8(const wchar_t* text);
std::wstring FromUtf8(const std::string& text);

// A Windows-form path as a POSIX one: '\' becomes '/', a leading drive
// ("C:") is dropped. A UNC path ("\\server\share") maps to the empty
// text, which names no file.
std::string MapPath(const char* path);
std::string MapPath(const wchar_t* path);

// A POSIX path in Windows form: '/' becomes '\', and an absolute one gets
// the drive "C:".
std::wstring ToWindowsPath(const std::string& path);

}  // namespace posix
}  // namespace os

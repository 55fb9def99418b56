// The discovery switch as the plug-in reads it: the plug-in does not get
// arguments from the host; it searches the process's command line after the
// program name. The host reads that line the same way, so it knows whether
// the plug-in will run discovery and where the report will go.
#pragma once

#include <string>

// The report file the plug-in uses when the switch names none.
extern const wchar_t* const DEFAULT_REPORT_FILE;

// Searches commandLine after its program name (a space is appended first,
// as the plug-in does) for " /d ", then " -d ", ignoring case. True when
// found, with the report file the plug-in will take: the next token, quoted
// or up to a space, or the default name.
bool FindDiscoverySwitch(const std::wstring& commandLine, std::wstring* reportFile);

// The report file as one command-line token (quoted when it holds a space).
// False when the plug-in could not read it back: empty, or holding a quote.
bool QuoteReportFile(const std::wstring& file, std::wstring* token);

// The full path of a file named relative to the current directory, in
// Windows form, as the plug-in will open it.
std::wstring GetFullPath(const std::wstring& file);

// A Windows-form path as this platform writes it ('/' and no drive where
// paths are POSIX ones).
std::wstring ToNativePath(const std::wstring& path);

// Text for the console: UTF-8 from the plug-in's wide texts, and the output
// function the plug-in calls during Install.
#pragma once

#include <cstddef>
#include <string>

// UTF-8 of wide text (UTF-16 or UTF-32, whichever wchar_t holds). Code units
// that are not text (lone surrogates, values past U+10FFFF) become U+FFFD.
std::string WideToUtf8(const wchar_t* text, size_t length);
std::string WideToUtf8(const std::wstring& text);

// Command-line text to wide under the process locale; bytes the locale
// cannot convert are taken one by one as Latin-1, so nothing is lost.
std::wstring NarrowToWide(const std::string& text);

class CConsole;

// The host's output function: printf-like with the Windows meaning of "%s"
// (wide text). Prints as UTF-8 to the host output console and flushes, so
// lines show at once; a live progress line is erased first.
int HostOutput(const wchar_t* format, ...);
// Where HostOutput prints: StandardConsole() unless set before Install.
void SetHostOutputConsole(CConsole* console);

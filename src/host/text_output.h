// Text for the console: command-line text as wide text, and the output
// function the plug-in calls during Install.
#pragma once

#include <string>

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

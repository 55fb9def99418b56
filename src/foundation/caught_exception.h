// The plug-in's boundaries (the exports, the library's entry points, the
// installation thread) catch every C++ exception, such as the std::bad_alloc
// of an allocation that failed, and write what they caught to the debug log.
#pragma once

// Only inside a catch handler: logs "<where>: C++ exception: <what>\n",
// <what> being the exception's what() text ("unknown" for one that is no
// std::exception). where names the boundary as its other lines do, for
// example "KestrelInstaller!Install" or "CComponent::InstallThread".
void LogCaughtException(const char* where) noexcept;

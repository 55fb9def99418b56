// Whole files of text (state, profiles, INF files), read as they are on disk
// and written for the state directory.
#pragma once

#include <string>

namespace sim {

// False for a file that is missing, not a regular file, or unreadable.
bool ReadTextFile(const std::string& path, std::string* text);
// Written beside and renamed over, so a reader never sees half a file.
bool WriteTextFileAtomically(const std::string& path, const std::string& text);

}  // namespace sim

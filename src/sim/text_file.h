// Whole files of text, read and written for the state directory.
#pragma once

#include <string>

namespace sim {

bool ReadTextFile(const std::string& path, std::string* text);
// Written beside and renamed over, so a reader never sees half a file.
bool WriteTextFileAtomically(const std::string& path, const std::string& text);

}  // namespace sim

/*
 * Reads and writes whole files in binary mode, so bytes and line endings pass through unchanged.
 * Writing goes first to the path plus ".tmp", and that file is renamed over the target only after
 * the stream reports success.
 */
#include "sim/text_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sim {

bool ReadTextFile(const std::string& path, std::string* text) {
    std::error_code ignored;
    // A directory or a missing path fails here, and the filesystem's error is discarded.
    if (!std::filesystem::is_regular_file(path, ignored)) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    *text = content.str();
    return static_cast<bool>(file) || file.eof();
}

bool WriteTextFileAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.close();
        if (!file) return false;
    }
    std::error_code failure;
    // A failed rename returns false, and the target then keeps its earlier contents.
    std::filesystem::rename(temporary, path, failure);
    return !failure;
}

}  // namespace sim

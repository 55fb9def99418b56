// The worker beside SRecord's srec_cat: every image srec_cat writes with
// records short enough for one I2C write is taken, and gives the first
// 64 KiB exactly as srec_cat's own conversion to binary does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "powermicro/hex_worker.h"
#include "support/scratch_dir.h"
#include "support/test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// True only when std::system returns zero; every line the command prints is sent to /dev/null, so
// only its exit status decides.
bool RunShell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// Single quotes keep a scratch path that holds spaces as one shell word.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Replaces every occurrence, resuming the search just past the inserted text so the result of a
// replacement is never matched again; for "a\nb" with "\n" to "\r\n", the next search starts at
// index 3, after the new "\n".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Skipped, not failed, when srec_cat cannot be found on the path.
TEST(HexSrecTest, ImagesWrittenBySrecCatGiveTheSameBytes) {
    if (!RunShell("command -v srec_cat")) GTEST_SKIP() << "srec_cat is not installed";
    struct Case {
        const char* what;
        std::string generate;
        std::string options;
        // The text expected somewhere in the log when the image is refused.
        std::string refusal;  // empty: taken
    } cases[] = {
        {"text in 16-byte records", "-generate 0x0000 0x3000 -repeat-string Kestrel", "-Output_Block_Size 16", ""},
        {"random bytes in 27-byte records", "-generate 0x0000 0xC000 -random", "-Output_Block_Size 27", ""},
        {"data above 64 KiB",
         "-generate 0x0100 0x2000 -repeat-string Kestrel -generate 0x10000 0x10400 -constant 0x5A "
         "-generate 0x2FFF0 0x30010 -random -generate 0x4000 0x4010 -constant 0xA5",
         "-Output_Block_Size 16", ""},
        {"sparse up to FFEF",
         "-generate 0 0x10 -constant 1 -generate 0x8000 0x8100 -random -generate 0xFFE0 0xFFF0 -random",
         "-Output_Block_Size 16", ""},
        // srec_cat's own record length, 32 bytes, cannot go in one write.
        {"32-byte records", "-generate 0 0x100 -random", "", "Invalid record size (offset 0010)"},
        // The worker keeps the last byte of the first 64 KiB out of reach.
        {"data up to FFFF", "-generate 0xFF00 0x10000 -constant 3", "-Output_Block_Size 16",
         "Address outside of image buffer (offset 02A4)"},
    };
    CScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto hex = dir.Native("image.hex");
        const auto bin = dir.Native("image.bin");
        // The options go after "-intel" so they shape the HEX output, for instance the data bytes
        // per record.
        ASSERT_TRUE(RunShell("srec_cat " + c.generate + " -o " + Quoted(hex) + " -intel " + c.options));
        // The reference keeps only the first 64 KiB and fills every gap with zero, so it is always
        // exactly 65536 bytes long.
        ASSERT_TRUE(RunShell("srec_cat " + Quoted(hex) + " -intel -crop 0 0x10000 -fill 0x00 0 0x10000 -o " +
                             Quoted(bin) + " -binary"));
        std::string text, binary;
        ASSERT_TRUE(dir.Read("image.hex", &text));
        ASSERT_TRUE(dir.Read("image.bin", &binary));
        ASSERT_EQ(binary.size(), 65536u);
        const Bytes expected(binary.begin(), binary.end());

        // The whole text goes to lower case, hex digits included, so the worker must decode both
        // cases alike.
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
        // Each image is tried as written, in lower case, and with CRLF line ends.
        for (const std::string& variant : {text, lower, Replace(text, "\n", "\r\n")}) {
            // Filled with 0xEE rather than zero, so matching the zero-filled reference shows that
            // the worker itself clears every byte no record wrote.
            Bytes image(65536, 0xEE);
            CTestLog log;
            // No uploader is given, so the worker only parses the text and copies data into the
            // image.
            const bool taken = RunHexWorker(variant.data(), variant.size(), nullptr, image.data(), image.size());
            if (c.refusal.empty()) {
                EXPECT_TRUE(taken) << log.Text();
                EXPECT_TRUE(image == expected);
            } else {
                EXPECT_FALSE(taken);
                // Logged offsets count characters from the start of the text, and each added
                // carriage return moves them, so the exact refusal line is only checked for texts
                // with plain line feeds.
                if (variant.find('\r') == std::string::npos) {
                    EXPECT_TRUE(log.Contains(c.refusal)) << log.Text();
                }
            }
        }
    }
}

}  // namespace

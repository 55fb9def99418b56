// The power controller's flash: its SHA-256 digest (against the standard's
// vectors and against srec_cat's image of the same HEX file), and its
// compact saved form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board/flash_memory.h"
#include "sim/config/json_values.h"
#include "sim/board/sha256.h"
#include "power_controller_rig.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each standard vector is hashed twice, once in a single call and once in uneven pieces, and both
// digests must match the expected hex.
TEST(Sha256Test, KnownVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(c.message.data());
        EXPECT_EQ(c.digest, sim::Sha256Hex(data, c.message.size())) << c.message.size() << " bytes";
        // In pieces that straddle the 64-byte blocks, the same.
        sim::CSha256 hash;
        // Piece sizes run 1, 4, 13, 40, 24, 73, and so on (times 3, mod 97, plus 1), so pieces
        // stay between 1 and 97 bytes and cross block edges at varying offsets. The min keeps the
        // last piece inside the message, and the empty message feeds nothing before Finish.
        for (size_t at = 0, piece = 1; at < c.message.size(); at += piece, piece = piece * 3 % 97 + 1) {
            hash.Update(data + at, std::min(piece, c.message.size() - at));
        }
        sim::Sha256Digest digest = hash.Finish();
        EXPECT_EQ(c.digest, sim::ToHex(digest.data(), digest.size())) << c.message.size() << " bytes in pieces";
    }
}

TEST(FlashMemoryTest, SavedRunsReadBack) {
    // The 0xFF bytes inside the first write stay in its run, so that write saves as the single
    // 4-byte run "12ffff34".
    sim::CFlashMemory flash;
    const uint8_t code[] = {0x12, 0xFF, 0xFF, 0x34};
    ASSERT_TRUE(flash.Program(0x0100, code, sizeof code));
    ASSERT_TRUE(flash.Program(0x0120, code, 1));  // 27 erased bytes after the last one: a run of its own
    // 0xFFFF is the last program-memory address, which appears as 65535 in the saved form.
    ASSERT_TRUE(flash.Program(0xFFFF, code, 1));
    // Writes at 0x00300000 and above land in the extended area, which is saved separately under
    // "extended": two runs holding 5 bytes.
    ASSERT_TRUE(flash.Program(0x00300000, code, sizeof code));
    ASSERT_TRUE(flash.Program(0x00300010, code, 1));
    EXPECT_FALSE(flash.Program(0xFFFE, code, 3)) << "past program memory";
    EXPECT_FALSE(flash.Program(0xFFFFFFFE, code, 3)) << "past the address space";
    // The two refused writes left no bytes behind, as the saved program runs below show.
    json state = flash.SaveState();
    EXPECT_EQ(json::parse(R"([{"address": 256, "bytes": "12ffff34"}, {"address": 288, "bytes": "12"},
                              {"address": 65535, "bytes": "12"}])"),
              state["program"]);
    EXPECT_EQ(2u, state["extended"].size()) << state;
    EXPECT_EQ(5u, flash.ExtendedCount());

    sim::CFlashMemory restored;
    ASSERT_TRUE(restored.RestoreState(state));
    EXPECT_EQ(flash.ProgramSha256(), restored.ProgramSha256());
    EXPECT_EQ(5u, restored.ExtendedCount());
    EXPECT_EQ(0x34, restored.Byte(0x00300003));
    // An extended address that was never written reads back as erased 0xFF.
    EXPECT_EQ(0xFF, restored.Byte(0x00300004));

    // Each state breaks one rule: a run past program memory, an odd count of hex digits, a missing
    // address, an extended run at a program-memory address, an extended run past the 32-bit space,
    // a program list that is not an array, and a top level that is not an object.
    const char* const refused[] = {
        R"({"program": [{"address": 65535, "bytes": "1234"}]})",
        R"({"program": [{"address": 0, "bytes": "123"}]})",
        R"({"program": [{"bytes": "12"}]})",
        R"({"extended": [{"address": 65535, "bytes": "12"}]})",
        R"({"extended": [{"address": 4294967295, "bytes": "1234"}]})",
        R"({"program": {}})",
        R"([])",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(restored.RestoreState(json::parse(text))) << text;
        // The unchanged digest shows that a refused restore leaves the earlier contents in place.
        EXPECT_EQ(flash.ProgramSha256(), restored.ProgramSha256()) << "a refused state changes nothing";
    }
}

class FlashDigestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips when srec_cat cannot be found. m_Work then stays empty, and TearDown checks for
        // that before removing anything.
        if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_cat is not installed";
        std::random_device random;
        // Two random numbers in the name keep concurrent runs from sharing a directory.
        m_Work = fs::temp_directory_path() / ("kestrel-flash-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(m_Work);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!m_Work.empty()) fs::remove_all(m_Work, ignored);
    }

    bool Run(const std::string& command) {
        // Runs the command through the shell from the work directory, so file names here and in
        // ReadFile are relative to it. Success means exit status 0.
        return std::system(("cd '" + m_Work.string() + "' && " + command).c_str()) == 0;
    }
    std::string ReadFile(const char* name) {
        std::ifstream file(m_Work / name, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path m_Work;
};

// The model's digest of its program memory after taking an image's records is
// sha256sum of srec_cat's binary of the same image filled with 0xFF.
TEST_F(FlashDigestTest, TheProgramMemoryDigestIsThatOfTheImage) {
    // The image holds a random block from 0 to 0xC00, single bytes at 0xFFE and 0xFFF, a repeated
    // string at 0x8000, and 0x5A bytes at the top of the 64 KiB space. It is written as Intel HEX
    // records of 16 data bytes.
    ASSERT_TRUE(
        Run("srec_cat -generate 0x0000 0x0C00 -random -generate 0x0FFE 0x0FFF -constant 0x03"
            " -generate 0x0FFF 0x1000 -constant 0x02 -generate 0x8000 0x8013 -repeat-string Kestrel"
            " -generate 0xFFF0 0x10000 -constant 0x5A -o image.hex -intel -Output_Block_Size 16"));
    // Filling 0 to 0x10000 with 0xFF mirrors erased flash. The first 64 characters of the
    // sha256sum output are the hex digest.
    ASSERT_TRUE(Run("srec_cat image.hex -intel -fill 0xFF 0 0x10000 -o - -binary | sha256sum > image.sum"));
    std::string expected = ReadFile("image.sum").substr(0, 64);

    simtest::CControllerRig rig(json{{"family", "beryl"}, {"version", "1.0"}});
    ASSERT_TRUE(rig.Ok()) << rig.Error();
    rig.Unlock();
    std::istringstream lines(ReadFile("image.hex"));
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
        // Drops the carriage return that CRLF line ends leave before the line is decoded.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<uint8_t> record = simtest::DecodeHexLine(line);
        ASSERT_GE(record.size(), 5u) << line;
        // Byte 3 is the Intel HEX record type; 0x01 is the end-of-file record, which is not sent
        // to the controller.
        if (record[3] == 0x01) break;
        ASSERT_EQ(0, rig.Program(record)) << line;
        ++records;
    }
    // The random block alone is 0xC00 / 16 = 192 records, so a smaller count means lines were
    // lost.
    EXPECT_GT(records, 190);
    EXPECT_EQ(static_cast<uint32_t>(records), rig.Controller().RecordsProgrammed());
    EXPECT_EQ(expected, rig.Controller().Flash().ProgramSha256());
    EXPECT_TRUE(rig.Reset());
    EXPECT_EQ(0x2300, rig.Status()) << "the image's version word";
}

}  // namespace

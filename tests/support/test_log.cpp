/*
 * Points the debug log at one temporary file for the whole test program and lets each test read
 * only what was logged after its CTestLog was made. A global environment sets the variable and
 * writes a first message before any test runs. CTestLog records the log's length when built, and
 * each query rereads the whole file and cuts it at that length.
 */
#include "support/test_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "foundation/debug_log.h"
#include "foundation/debug_log_testing.h"
#include "os/process.h"

namespace {

std::string& LogPath() {
    // Shared by the environment that picks the path and by every CTestLog that reads the file.
    static std::string path;
    return path;
}

std::string ReadLog() {
    std::ifstream stream(LogPath(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    std::string lines;
    for (char c : text) {
        // Carriage returns are dropped so that marks, searches and counts see plain "\n" line
        // ends, whatever the log writes.
        if (c != '\r') {
            lines += c;
        }
    }
    return lines;
}

// The log reads its variable once, at the first message: set it before any
// test runs.
class CLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::random_device random;
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("kestrel-test-" + std::to_string(random()) + ".log");
        LogPath() = path.string();
        os::SetEnvironmentVariable("ZVFLASHLOG", LogPath().c_str());
        ResetDebugLogForTesting();
        // Opens the log, so that its banner comes before any test's mark.
        DebugLog("test program\n");
    }

    void TearDown() override {
        DebugLog(nullptr);
        std::error_code ignored;
        std::filesystem::remove(LogPath(), ignored);
    }
};

const ::testing::Environment* const g_LogEnvironment = ::testing::AddGlobalTestEnvironment(new CLogEnvironment);

}  // namespace

CTestLog::CTestLog() : m_Start(ReadLog().size()) {}

std::string CTestLog::Text() const {
    std::string text = ReadLog();
    // If the log is now shorter than the mark, an empty string is returned instead of an
    // out-of-range substring.
    return m_Start <= text.size() ? text.substr(m_Start) : std::string();
}

bool CTestLog::Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }

size_t CTestLog::Count(const std::string& text) const {
    const std::string log = Text();
    size_t count = 0;
    // Searching again from one past each match counts overlapping matches: "aa" in "aaaa" counts
    // 3.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        ++count;
    }
    return count;
}

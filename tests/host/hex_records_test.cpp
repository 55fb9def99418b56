/*
 * Checks CountHexRecords, which scans a text buffer of a given length holding Intel HEX records.
 * It reports through an out-parameter how many records would be sent, and returns false for text
 * it would refuse to flash. One test accepts varied layouts and checks the count, one lists
 * refusals, and one shows the length bound is respected.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/hex_records.h"

namespace {

TEST(CountHexRecords, CountsTheRecordsThePlugInSends) {
    // Data and extended-address records are sent; the end-of-file record
    // and whatever follows it are not.
    const struct {
        const char* name;
        std::string text;
        uint32_t count;
    } cases[] = {
        {"only the end", ":00000001FF", 0},
        {"data records, LF", ":0300300002337A1E\n:04001000FFFFFFFFF0\n:00000001FF\n", 2},
        {"CRLF and blank lines", ":0300300002337A1E\r\n\r\n:04001000FFFFFFFFF0\r\n:00000001FF\r\n", 2},
        {"extended address records count", ":020000040030CA\n:0300300002337A1E\n:020000040000FA\n:00000001FF\n", 3},
        {"comments and indentation",
         "; image for the test board\n  :0300300002337A1E ; first\r\n;:0300300002337A1E\n\t:00000001FF", 1},
        {"lower-case digits", ":0300300002337a1e\n:04001000ffffffffF0\n:00000001ff\n", 2},
        {"records after the end are not read", ":0300300002337A1E\n:00000001FF\n:0300300002337A1E\ngarbage", 1},
        {"records need no line breaks", ":0300300002337A1E:00000001FF", 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The count starts at a nonzero value, so a call that returned true without writing the
        // count would fail the comparison.
        uint32_t count = 12345;
        ASSERT_TRUE(CountHexRecords(test.text.data(), test.text.size(), &count));
        EXPECT_EQ(count, test.count);
    }
}

TEST(CountHexRecords, RefusesTextThePlugInWouldNotFlash) {
    // Each row names one reason for refusal; text with no end-of-file record is refused even when
    // every record before it is valid.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"only comments and space", "; nothing\r\n  \n"},
        {"no end-of-file record", ":0300300002337A1E\n"},
        {"text before a record", "x:00000001FF"},
        {"bad checksum", ":0300300002337A1F\n:00000001FF"},
        {"size disagrees with the byte count", ":0400300002337A1D\n:00000001FF"},
        {"colon without digits", ":\n:00000001FF"},
        {"odd number of digits", ":0300300002337A1E0\n:00000001FF"},
        {"type 02", ":020000021000EC\n:00000001FF"},
        {"too long", ":" + std::string(770, '0') + "\n:00000001FF"},
        {"end record cut short", ":000000"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        uint32_t count = 0;
        EXPECT_FALSE(CountHexRecords(test.text.data(), test.text.size(), &count));
    }
}

TEST(CountHexRecords, ReadsNothingPastTheGivenLength) {
    // The byte just past the shortened length is 'F', a valid hex digit, so a parser that read
    // beyond the given size would see a complete end record and accept the text.
    const std::string text = ":0300300002337A1E\n:00000001FF";
    uint32_t count = 0;
    // Cut inside the end record's checksum.
    EXPECT_FALSE(CountHexRecords(text.data(), text.size() - 1, &count));
}

}  // namespace

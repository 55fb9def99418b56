// The Intel HEX worker: which texts it takes, what it copies into the image
// buffer and hands to the uploader, and where it says a text went wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "powermicro/hex_text.h"
#include "powermicro/hex_worker.h"
#include "powermicro/power_micro_fixture.h"
#include "support/test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps a copy of each record the worker hands over, as binary bytes: count, address, type, data,
// checksum.
class CRecordingUploader : public IHexRecordUploader {
public:
    uint16_t UploadRecord(const uint8_t* record, uint32_t count) override {
        m_Records.emplace_back(record, record + count);
        // The size is compared after the push, so m_RefuseAt counts calls from 1 and 0 never
        // matches; only that one call gets m_Refusal, and every other call gets 0.
        return m_Records.size() == m_RefuseAt ? m_Refusal : 0;
    }
    std::vector<Bytes> m_Records;
    size_t m_RefuseAt = 0;  // 1-based; 0 refuses none
    uint16_t m_Refusal = 7;
};

const std::string DONE = "CPowerMicro::HexWorker: All done!\n";
const std::string MISSING = "CPowerMicro::HexWorker: Missing EOF record\n";

// %04X is only a minimum width, so offsets above FFFF print with more digits.
std::string At(const char* what, unsigned offset) {
    char text[120];
    std::snprintf(text, sizeof text, "CPowerMicro::HexWorker: %s (offset %04X)\n", what, offset);
    return text;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST(HexWorkerTest, RecordsTable) {
    const std::string one = Data(0x0100, 1, 0x11);  // 13 characters
    const std::string longest = Data(0x0200, 27, 0x5A);
    // uploads counts the records handed over before the parse ended, the refused record included;
    // log is the whole expected log text, and offsets point at the faulty record's colon, so ":0"
    // after one (13 characters) and "\n" is at 14.
    struct Case {
        const char* what;
        std::string text;
        bool result;
        size_t uploads;
        std::string log;
    } cases[] = {
        {"an end record alone", END_RECORD, true, 0, DONE},
        {"an end record in lower case", ":00000001ff", true, 0, DONE},
        {"text after the end record", std::string(END_RECORD) + "\nnot hex\n:0", true, 0, DONE},
        {"comments and white space between records",
         "; image\r\n\t \v\f" + one + " ;data\r\n" + one + "\n;end\n" + END_RECORD + " ; done", true, 2, DONE},
        {"a comment ends at a carriage return", "; note\r" + std::string(END_RECORD), true, 0, DONE},
        {"empty text", "", false, 0, MISSING},
        {"white space and comments only", " \r\n; comment\n\t;last", false, 0, MISSING},
        {"the end record inside a comment", "; :00000001FF", false, 0, MISSING},
        {"no end record", one + "\r\n", false, 1, MISSING},
        {"no colon", "  x:00000001FF", false, 0, At("Expected colon", 2)},
        {"text right after a record", one + "x" + END_RECORD, false, 1, At("Expected colon", 13)},
        {"a colon without digits", ":\n" + std::string(END_RECORD), false, 0, At("Invalid record size", 0)},
        {"a single digit", one + "\n:0", false, 1, At("Invalid record size", 14)},
        {"an odd number of digits", ":00000001FF0", false, 0, At("Invalid record size", 0)},
        {"a bad checksum", one + "\n:00000001FE", false, 1, At("Invalid checksum", 14)},
        {"white space inside a record", ":00000001 FF", false, 0, At("Invalid checksum", 0)},
        {"byte count above the data", Line({0x02, 0x01, 0x00, 0x00, 0x11}) + "\n" + END_RECORD, false, 0,
         At("Invalid record size", 0)},
        {"byte count below the data", Line({0x00, 0x01, 0x00, 0x00, 0x11}) + "\n" + END_RECORD, false, 0,
         At("Invalid record size", 0)},
        {"type 02", ":020000021000EC\n" + std::string(END_RECORD), false, 0, At("Unexpected type 02 record", 0)},
        {"type 05", one + Record(0x05, 0, {0, 0, 0, 0}) + END_RECORD, false, 1, At("Unexpected type 05 record", 13)},
        {"27 data bytes", longest + END_RECORD, true, 1, DONE},
        {"28 data bytes", one + Data(0x0200, 28, 0x5A) + END_RECORD, false, 1, At("Invalid record size", 13)},
        {"255 data bytes", Data(0x0200, 255, 0x5A) + END_RECORD, false, 0, At("Invalid record size", 0)},
        {"an unknown type of 28 bytes", Record(0x03, 0, Bytes(28, 1)) + END_RECORD, false, 0,
         At("Unexpected type 03 record", 0)},
        {"an address record without its address", ":00000004FC" + std::string(END_RECORD), false, 0,
         At("Invalid record size", 0)},
        {"an address record of one byte", Record(0x04, 0, {0x12}) + END_RECORD, false, 0, At("Invalid record size", 0)},
        {"an address record of three bytes", one + Record(0x04, 0, {0x00, 0x30, 0x00}) + END_RECORD, false, 1,
         At("Invalid record size", 13)},
        {"385 bytes, checksum not looked at", ":" + Repeat("FF", 385) + "\n" + END_RECORD, false, 0,
         At("Line too long", 0)},
        {"384 bytes", ":" + Repeat("00", 384) + "\n" + END_RECORD, false, 0, At("Invalid record size", 0)},
        {"384 bytes and a digit", ":" + Repeat("00", 384) + "0\n" + END_RECORD, false, 0, At("Line too long", 0)},
        {"data ending at the buffer's end", Data(0xFFF0, 16, 1) + END_RECORD, false, 0,
         At("Address outside of image buffer", 0)},
        {"data ending one byte before it", Data(0xFFEF, 16, 1) + END_RECORD, true, 1, DONE},
        {"data at FFE0", one + Data(0xFFE0, 16, 1) + END_RECORD, true, 2, DONE},
        {"data at FFF0 above 64 KiB", Upper(0x0001) + Data(0xFFF0, 16, 1) + END_RECORD, true, 2, DONE},
        {"no data at FFFF", Record(0x00, 0xFFFF, {}) + END_RECORD, true, 1, DONE},
        {"the extended address record 0030", ":020000040030CA" + one + ":020000040000FA" + one + END_RECORD, true, 4,
         DONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CRecordingUploader uploader;
        Bytes image(65536, 0xEE);
        CTestLog log;
        // Each refusal case stops at its first fault, and records before it still count as
        // uploads, as "no end record" shows with 1.
        EXPECT_EQ(RunHexWorker(c.text.data(), c.text.size(), &uploader, image.data(), image.size()), c.result);
        EXPECT_EQ(uploader.m_Records.size(), c.uploads);
        EXPECT_EQ(log.Text(), c.log);
        // The 0xEE fill must be gone after every case, refused ones too, so the worker overwrites
        // the whole buffer whatever the outcome.
        EXPECT_EQ(std::count(image.begin(), image.end(), 0xEE), 0);
    }
}

// Data below the first 64 KiB lands at its load address; data under any
// other upper address is only validated and uploaded.
TEST(HexWorkerTest, ImageBufferTakesTheDataOfTheFirstWindow) {
    // Records under upper address 0x0030 and the record after the end record carry 9s and 6, none
    // of which may reach the buffer.
    const std::string text =
        "; sample\r\n" + Record(0, 0x0000, {1, 2, 3}) + "\r\n" + Upper(0x0030) + "\r\n" + Record(0, 0x0000, {9, 9, 9}) +
        "\r\n" + Record(0, 0x0010, {9}) + "\r\n" + Upper(0) + "\r\n" + Record(0, 0x0010, {4, 5}) + "\r\n" +
        Lower(Record(0, 0x0020, {0xAB, 0xCD, 0xEF, 0x01, 0xFF})) + "\r\n" + Record(0, 0xFFE0, Bytes(16, 0x77)) +
        "\r\n" + END_RECORD + "\r\n" + Record(0, 0x0040, {6}) + "\r\n";
    // Zero wherever no record from the first 64 KiB wrote; 0x10 ends as 4 and 5, not the 9 written
    // there under 0x0030.
    Bytes expected(65536, 0);
    expected[0] = 1, expected[1] = 2, expected[2] = 3;
    expected[0x10] = 4, expected[0x11] = 5;
    expected[0x20] = 0xAB, expected[0x21] = 0xCD, expected[0x22] = 0xEF, expected[0x23] = 0x01, expected[0x24] = 0xFF;
    std::fill(expected.begin() + 0xFFE0, expected.begin() + 0xFFF0, 0x77);

    CRecordingUploader uploader;
    Bytes image(65536, 0xAA);
    ASSERT_TRUE(RunHexWorker(text.data(), text.size(), &uploader, image.data(), image.size()));
    EXPECT_EQ(image, expected);
    // Eight records: every one before the end record, both address records included; the end
    // record and the record after it are not handed over.
    ASSERT_EQ(uploader.m_Records.size(), 8u);
    // Handed over without the colon; the checksum is 0x100 minus (2 + 4 + 0x30), which gives 0xCA.
    EXPECT_EQ(uploader.m_Records[1], (Bytes{0x02, 0x00, 0x00, 0x04, 0x00, 0x30, 0xCA}));
    // 3 + 9 + 9 + 9 is 0x1E, so the checksum is 0xE2.
    EXPECT_EQ(uploader.m_Records[2], (Bytes{0x03, 0x00, 0x00, 0x00, 9, 9, 9, 0xE2}));
    // Lower-case digits decode as upper-case ones do.
    EXPECT_EQ(uploader.m_Records[6], (Bytes{0x05, 0x00, 0x20, 0x00, 0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0x74}));
}

// A record must end before the buffer's last byte: 15 bytes at 0 fit in 16, and 16 bytes are
// refused. With no buffer no bound applies, and a zero size takes only records without data.
TEST(HexWorkerTest, BufferBoundsFollowItsSize) {
    struct Case {
        const char* what;
        std::string record;
        bool withBuffer;
        size_t size;
        bool result;
    } cases[] = {
        {"15 bytes in 16", Data(0, 15, 1), true, 16, true},
        {"16 bytes in 16", Data(0, 16, 1), true, 16, false},
        {"no buffer: no bounds", Data(0xFFF0, 16, 1), false, 0, true},
        {"a buffer of no size takes no data", Data(0, 1, 1), true, 0, false},
        {"a buffer of no size, an empty record", Record(0, 0x1234, {}), true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.record + "\n" + END_RECORD;
        Bytes image(16, 0xEE);
        EXPECT_EQ(RunHexWorker(text.data(), text.size(), nullptr, c.withBuffer ? image.data() : nullptr, c.size),
                  c.result);
        // When there is no buffer or its size is zero, none of its bytes may change.
        if (!c.withBuffer || c.size == 0) {
            EXPECT_EQ(image, Bytes(16, 0xEE));
        }
    }
}

TEST(HexWorkerTest, OffsetsGrowBeyondFourDigits) {
    // 0x12345 line feeds put the "?" at offset 0x12345, so the five-digit form is expected.
    const std::string text = std::string(0x12345, '\n') + "?" + END_RECORD;
    CTestLog log;
    EXPECT_FALSE(RunHexWorker(text.data(), text.size(), nullptr, nullptr, 0));
    EXPECT_EQ(log.Text(), "CPowerMicro::HexWorker: Expected colon (offset 12345)\n");
}

TEST(HexWorkerTest, RefusedUploadEndsTheParseAtThatRecord) {
    // Each line is 19 characters plus a line feed, so the second record starts at 20, which is
    // logged as 0014.
    const std::string text = Data(0, 4, 1) + "\n" + Data(4, 4, 2) + "\n" + Data(8, 4, 3) + "\n" + END_RECORD;
    CRecordingUploader uploader;
    uploader.m_RefuseAt = 2;
    CTestLog log;
    // The third record is never handed over, because the refusal with 7 stops the parse.
    EXPECT_FALSE(RunHexWorker(text.data(), text.size(), &uploader, nullptr, 0));
    EXPECT_EQ(uploader.m_Records.size(), 2u);
    EXPECT_EQ(log.Text(), At("Upload failed", 20));
}

// The text need not end in a terminator: nothing past its length is read.
TEST(HexWorkerTest, ReadsNothingPastTheGivenLength) {
    // In "end record whole" the last two digits lie past the given length, and the record is only
    // taken if they are never read.
    struct Case {
        const char* what;
        std::string text;
        size_t length;
        bool result;
    } cases[] = {
        {"end record cut before its checksum", ":00000001FF", 9, false},
        {"end record cut inside its checksum", ":00000001FF", 10, false},
        {"end record whole", ":00000001FFFF", 11, true},
        {"comment cut", "; x\n:00000001FF", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy exactly as long, so a sanitizer sees a read beyond it.
        std::unique_ptr<char[]> copy(new char[c.length]);
        // Only length characters are copied and no terminator is added.
        std::copy(c.text.begin(), c.text.begin() + c.length, copy.get());
        EXPECT_EQ(RunHexWorker(copy.get(), c.length, nullptr, nullptr, 0), c.result);
    }
}

class PowerMicroHexTest : public CPowerMicroTest {};

// ExtractHex runs the worker without an uploader, so the fake controller's trace must stay empty.
TEST_F(PowerMicroHexTest, ExtractHexValidatesWithoutTouchingTheController) {
    const std::string text = Upper(0) + "\n" + Data(0x10, 16, 0x42) + "\n" + END_RECORD;
    Bytes image(65536, 0xEE);
    CTestLog log;
    EXPECT_TRUE(Micro().ExtractHex(text.data(), text.size(), image.data(), image.size()));
    // ExtractHex writes its own entry line before the worker's lines.
    EXPECT_EQ(log.Text(), "CPowerMicro::ExtractHex()\n" + DONE);
    EXPECT_EQ(image[0x10], 0x42);
    // Zero, not the earlier 0xEE, because the worker cleared the buffer around the record.
    EXPECT_EQ(image[0x0F], 0x00);
    EXPECT_TRUE(m_Device.m_Trace.empty());

    // 28 data bytes are more than one record may hold, so this text is refused, still without any
    // transaction.
    const std::string bad = Data(0x10, 28, 0x42) + "\n" + END_RECORD;
    EXPECT_FALSE(Micro().ExtractHex(bad.data(), bad.size(), image.data(), image.size()));
    EXPECT_TRUE(m_Device.m_Trace.empty());
}

}  // namespace

// The health log records that CSystemAccess builds, the OS description, and
// the device requests' names and buffer locking, against fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abi/platform_drivers.h"
#include "os/device.h"
#include "platform/device_access.h"
#include "platform/platform_testing.h"
#include "platform/system_access.h"

namespace {

// Keeps the record it is handed; the operations nobody calls here fail.
class CRecordingAccess : public CSystemAccess {
public:
    CWString GetPlatformName() override { return CWString(L"Test"); }
    // Each OS query notes its name in m_Calls, so the order in which GetOsDescription asks can be
    // checked.
    CWString GetOsName() override {
        m_Calls.push_back("name");
        return CWString(L"Windows");
    }
    CWString GetOsVersion() override {
        m_Calls.push_back("version");
        return CWString(L"6.1");
    }
    bool Reboot() override { return false; }
    bool ReadPhysicalMemory(uint32_t, void*, uint32_t) override { return false; }
    bool WriteHealthLog(const HealthLogRecord& record) override {
        // Copies the record's raw bytes so the layout can be checked byte by byte, counts the
        // write and answers with m_Accept.
        std::memcpy(m_Record, &record, sizeof m_Record);
        ++m_Writes;
        return m_Accept;
    }
    bool ReadSystemVariable(const char*, void*, uint32_t, uint32_t*) override { return false; }
    bool ReadSystemVariableExact(const char*, void*, uint32_t) override { return false; }
    bool WriteSystemVariable(const char*, const void*, uint32_t) override { return false; }

    uint8_t m_Record[HEALTH_LOG_RECORD_SIZE] = {};
    int m_Writes = 0;
    bool m_Accept = true;
    std::vector<std::string> m_Calls;
};

// Reads a little-endian 16-bit value at offset.
uint16_t Word(const uint8_t* record, size_t offset) {
    return static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
}

TEST(HealthLogEventTest, RecordLayout) {
    struct Case {
        bool class21;
        std::string text;
        uint16_t eventClass;
        uint16_t code;
        uint16_t length;
        size_t copied;
    };
    // For example, "Flash started" has 13 bytes, copied from byte 28, and the length word is 28 +
    // 13 + 1 = 42. Text is cut at 227 bytes, so 227 or more gives 256, while 226 gives 255. Class
    // 21 events carry class 0x21 and code 2; class 20 events carry 0x20 and code 1.
    const Case cases[] = {
        {true, "Updated Power Management Controller firmware to version 3.4", 0x21, 2, 88, 59},
        {false, "Flash started", 0x20, 1, 42, 13},
        {false, "", 0x20, 1, 29, 0},
        {true, std::string(226, 'a'), 0x21, 2, 255, 226},
        {true, std::string(227, 'b'), 0x21, 2, 256, 227},
        {true, std::string(228, 'c'), 0x21, 2, 256, 227},
        {false, std::string(300, 'd'), 0x20, 1, 256, 227},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        CRecordingAccess access;
        const CWString text(c.text.c_str());
        ASSERT_TRUE(c.class21 ? access.LogClass21Event(text) : access.LogClass20Event(text));
        ASSERT_EQ(1, access.m_Writes);
        const uint8_t* record = access.m_Record;
        EXPECT_EQ(c.length, Word(record, 0));
        EXPECT_EQ(c.eventClass, Word(record, 8));
        EXPECT_EQ(c.code, Word(record, 10));
        // Byte 7 is 2 for both kinds of event.
        EXPECT_EQ(2, record[7]);
        // Bytes 2-6 are never set, bytes 12-27 are the writer's.
        for (size_t i : {2, 3, 4, 5, 6}) EXPECT_EQ(0, record[i]) << "byte " << i;
        for (size_t i = 12; i < 28; ++i) EXPECT_EQ(0, record[i]) << "byte " << i;
        EXPECT_EQ(0, std::memcmp(record + 28, c.text.data(), c.copied));
        // Everything after the copied text is zero, up to the record's end.
        for (size_t i = 28 + c.copied; i < HEALTH_LOG_RECORD_SIZE; ++i) {
            ASSERT_EQ(0, record[i]) << "byte " << i;
        }
    }
}

TEST(HealthLogEventTest, ResultIsTheWritersAnswer) {
    CRecordingAccess access;
    // The writer refuses, and both calls pass that refusal back. The second call still writes, so
    // one failure does not stop the next.
    access.m_Accept = false;
    EXPECT_FALSE(access.LogClass20Event(CWString(L"x")));
    EXPECT_FALSE(access.LogClass21Event(CWString(L"x")));
    EXPECT_EQ(2, access.m_Writes);
}

TEST(SystemAccessTest, OsDescriptionAsksForTheVersionFirst) {
    CRecordingAccess access;
    // The description is the name, " version ", then the version, even though the version is asked
    // for before the name.
    EXPECT_STREQ(L"Windows version 6.1", access.GetOsDescription().GetBuffer());
    EXPECT_EQ((std::vector<std::string>{"version", "name"}), access.m_Calls);
}

TEST(DeviceAccessTest, PathGetsTheGlobalPrefixUnlessItStartsWithABackslash) {
    const struct {
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"mrxsysio", L"\\\\.\\Global\\mrxsysio"}, {L"MrxHlth", L"\\\\.\\Global\\MrxHlth"},
        {L"\\\\.\\Other", L"\\\\.\\Other"},        {L"\\Device\\X", L"\\Device\\X"},
        {L"a\\b", L"\\\\.\\Global\\a\\b"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.path, DevicePath(c.name).GetBuffer()) << c.name;
    }
}

class CLockRecorder : public IMemoryLockForTesting {
public:
    // Records each lock and unlock with its address and size and always succeeds, so only the
    // order and the arguments vary.
    bool Lock(void* address, size_t size) override {
        m_Events.push_back({true, address, size});
        return true;
    }
    bool Unlock(void* address, size_t size) override {
        m_Events.push_back({false, address, size});
        return true;
    }
    struct Event {
        bool lock;
        void* address;
        size_t size;
        // Lets EXPECT_EQ compare the recorded and expected vectors.
        bool operator==(const Event& other) const {
            return lock == other.lock && address == other.address && size == other.size;
        }
    };
    std::vector<Event> m_Events;
};

// Output first, then input unless it is the same buffer; unlocked in the
// same order, also when the request fails (the device here is not open).
TEST(DeviceAccessTest, ControlLocksOutputThenInputAndUnlocksInTheSameOrder) {
    uint8_t in[16];
    uint8_t out[32];
    using Event = CLockRecorder::Event;
    // Separate buffers lock output, then input. The same buffer passed twice is locked once. A
    // null buffer with length 0 is not locked, and with both null nothing is.
    const struct {
        void* input;
        uint32_t inputLength;
        void* output;
        uint32_t outputLength;
        std::vector<Event> events;
    } cases[] = {
        {in, 16, out, 32, {{true, out, 32}, {true, in, 16}, {false, out, 32}, {false, in, 16}}},
        {out, 32, out, 32, {{true, out, 32}, {false, out, 32}}},
        {nullptr, 0, out, 32, {{true, out, 32}, {false, out, 32}}},
        {in, 16, nullptr, 0, {{true, in, 16}, {false, in, 16}}},
        {nullptr, 0, nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        CLockRecorder recorder;
        SetMemoryLockForTesting(&recorder);
        // Never opened, so DeviceControl fails, yet the buffers are still locked and then
        // unlocked.
        os::CDevice closed;
        EXPECT_FALSE(DeviceControl(closed, SYSIO_IOCTL_READ_MEMORY, c.input, c.inputLength, c.output, c.outputLength));
        // The recorder is unhooked before it is destroyed at the end of the iteration.
        SetMemoryLockForTesting(nullptr);
        EXPECT_EQ(c.events, recorder.m_Events);
    }
}

}  // namespace

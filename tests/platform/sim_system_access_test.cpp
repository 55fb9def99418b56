// System information, the health driver and the OS services of
// CWindowsSystemAccess on the simulated machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/system_info.h"
#include "platform/windows_system_access.h"
#include "sim_platform_test.h"

namespace {

using namespace simplatform;

class SystemInfoTest : public SimPlatformTest {};
class HealthDriverTest : public SimPlatformTest {};

TEST_F(SystemInfoTest, ProductNameAndRomFamilyFromTheServer) {
    const struct {
        const char* what;
        json system;
        const char* product;
        const char* family;
    } cases[] = {
        {"defaults", json::object(), "TX360 Gen9", "P70"},
        {"spaces around the name", {{"productName", "  DL380 Gen9  "}}, "DL380 Gen9", "P70"},
        {"no ROM flash header", {{"romFamily", nullptr}, {"biosVersion", "P71 v1.40"}}, "TX360 Gen9", "P71 v1.40"},
        {"ROM flash header without a family",
         {{"romStrings", {"ROM", "", "date"}}, {"biosVersion", "P72"}},
         "TX360 Gen9",
         "P72"},
        {"header at the last offset, strings cut off",
         {{"romHeaderOffset", 0xFFEF}, {"biosVersion", "P73"}},
         "TX360 Gen9",
         "P73"},
        {"no system information", {{"productName", nullptr}}, "", "P70"},
        {"empty firmware table", {{"firmwareTable", "empty"}, {"productName", "Legacy"}}, "Legacy", "P70"},
        {"no firmware table", {{"firmwareTable", "absent"}, {"productName", "Legacy"}}, "Legacy", "P70"},
        {"no firmware table, entry point at the window's end",
         {{"firmwareTable", "absent"}, {"entryPointOffset", 0xFFE1}, {"productName", "Legacy"}},
         "Legacy",
         "P70"},
        {"no table anywhere", {{"firmwareTable", "absent"}, {"entryPointOffset", nullptr}}, "", "P70"},
        {"a broken anchor before the entry point",
         {{"firmwareTable", "absent"},
          {"entryPointOffset", 0x9A30},
          {"productName", "Legacy"},
          {"biosAreaBytes",
           {{{"offset", 0x100},
             {"hex",
              "5f534d5f000000000000000000000000"
              "5f444d58"}}}}},
         "Legacy",
         "P70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Serve({{"system", c.system}});
        ResetSystemRomFamilyForTesting();
        EXPECT_EQ(c.product, Narrow(GetSystemProductName()));
        EXPECT_EQ(c.family, Narrow(GetSystemRomFamily()));
    }
}

TEST_F(SystemInfoTest, RomFamilyIsKeptForTheProcess) {
    Serve({{"system", {{"romFamily", "P70"}}}});
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
    // A server that changed underneath is not asked again.
    Serve({{"system", {{"romFamily", "Q80"}}}});
    EXPECT_EQ("P70", Narrow(GetSystemRomFamily()));
}

TEST_F(HealthDriverTest, LogRecordReachesTheHealthLog) {
    Serve(json::object());
    os::LocalTime time{2014, 3, 0, 7, 9, 5, 59, 0};
    m_Clock.SetLocalTime(time);
    CWindowsSystemAccess access;
    const std::string text = "Updated Power Management Controller firmware to version 3.4";
    ASSERT_TRUE(access.LogClass21Event(CWString(text.c_str())));
    ASSERT_TRUE(access.LogClass20Event(CWString(std::string(300, 'x').c_str())));

    const std::vector<sim::CHealthRecord> records = Machine().HealthRecords();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0x21, records[0].recordClass);
    EXPECT_EQ(2, records[0].code);
    EXPECT_EQ(text, records[0].text);
    EXPECT_EQ("2014-03-07 09:05", records[0].time);
    const std::vector<uint8_t>& bytes = records[0].bytes;
    ASSERT_EQ(text.size() + 29, bytes.size());
    EXPECT_EQ(1, bytes[6]);
    EXPECT_EQ(2, bytes[7]);
    EXPECT_EQ(0, std::memcmp(&bytes[12], &bytes[18], 6));
    EXPECT_EQ((std::vector<uint8_t>{20, 14, 3, 7, 9, 5}), std::vector<uint8_t>(&bytes[12], &bytes[18]));
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), std::vector<uint8_t>(&bytes[24], &bytes[28]));

    EXPECT_EQ(0x20, records[1].recordClass);
    EXPECT_EQ(1, records[1].code);
    EXPECT_EQ(std::string(227, 'x'), records[1].text);
    EXPECT_EQ(256u, records[1].bytes.size());
}

TEST_F(HealthDriverTest, RefusedRecordOrMissingDriverIsAFailure) {
    Serve({{"faults", {{"healthLogRefuses", 1}}}});
    CWindowsSystemAccess access;
    EXPECT_FALSE(access.LogClass21Event(CWString(L"refused")));
    EXPECT_TRUE(access.LogClass21Event(CWString(L"taken")));
    ASSERT_EQ(1u, Machine().HealthRecords().size());
    EXPECT_EQ("taken", Machine().HealthRecords()[0].text);

    Serve({{"healthDriver", false}});
    EXPECT_FALSE(access.LogClass21Event(CWString(L"nobody listens")));
    uint8_t buffer[4];
    uint32_t length = 0;
    EXPECT_FALSE(access.ReadSystemVariable("Name", buffer, sizeof buffer, &length));
    EXPECT_FALSE(access.WriteSystemVariable("Name", buffer, sizeof buffer));
}

TEST_F(HealthDriverTest, NamedVariables) {
    Serve(json::object());
    CWindowsSystemAccess access;
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(access.WriteSystemVariable("PmcSettings", data, sizeof data));
    EXPECT_EQ((std::vector<uint8_t>(data, data + 5)), Machine().SystemVariables()["PmcSettings"]);

    uint8_t buffer[32];
    uint32_t length = 0;
    ASSERT_TRUE(access.ReadSystemVariable("PmcSettings", buffer, sizeof buffer, &length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(0, std::memcmp(buffer, data, 5));
    EXPECT_TRUE(access.ReadSystemVariableExact("PmcSettings", buffer, 5));
    EXPECT_FALSE(access.ReadSystemVariableExact("PmcSettings", buffer, 6));
    EXPECT_FALSE(access.ReadSystemVariableExact("PmcSettings", buffer, 4));
    EXPECT_FALSE(access.ReadSystemVariable("Missing", buffer, sizeof buffer, &length));

    // At most 256 bytes fit the record.
    const std::vector<uint8_t> full(256, 0xA5);
    EXPECT_TRUE(access.WriteSystemVariable("Full", full.data(), 256));
    EXPECT_EQ(full, Machine().SystemVariables()["Full"]);
    const std::vector<uint8_t> tooLong(257, 0x5A);
    EXPECT_FALSE(access.WriteSystemVariable("TooLong", tooLong.data(), 257));
    EXPECT_EQ(0u, Machine().SystemVariables().count("TooLong"));
}

// A read the driver answers with more than the buffer holds, or leaves
// unanswered, fails and leaves the caller's buffer and length as they were.
TEST_F(HealthDriverTest, FailedVariableReadCopiesNothing) {
    const struct {
        const char* what;
        const char* fault;
        uint32_t value;
    } cases[] = {
        {"the driver says 40 bytes, the buffer holds 32", "variableOverlong", 35},
        {"the driver writes nothing into the record", "variableUnanswered", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Serve({{"faults", {{c.fault, c.value}}}});
        CWindowsSystemAccess access;
        const uint8_t data[5] = {1, 2, 3, 4, 5};
        ASSERT_TRUE(access.WriteSystemVariable("PmcSettings", data, sizeof data));
        uint8_t buffer[32];
        std::memset(buffer, 0xEE, sizeof buffer);
        uint32_t length = 7;
        EXPECT_FALSE(access.ReadSystemVariable("PmcSettings", buffer, sizeof buffer, &length));
        EXPECT_EQ(7u, length);
        for (uint8_t byte : buffer) ASSERT_EQ(0xEE, byte);
    }
    // Even a large buffer takes no more than the record's 256 bytes.
    CWindowsSystemAccess access;
    uint32_t length = 0;
    std::vector<uint8_t> large(1000, 0xEE);
    ASSERT_TRUE(Machine().SetFault("variableOverlong", 300, nullptr));
    EXPECT_FALSE(access.ReadSystemVariable("PmcSettings", large.data(), 1000, &length));
    EXPECT_EQ(std::vector<uint8_t>(1000, 0xEE), large);
}

TEST_F(HealthDriverTest, OsVersionAndRestart) {
    Serve({{"windows", {{"major", 6}, {"minor", 1}, {"build", 7601}}}});
    CWindowsSystemAccess access;
    EXPECT_STREQ(L"Windows", access.GetPlatformName().GetBuffer());
    EXPECT_STREQ(L"6.1", access.GetOsVersion().GetBuffer());
    EXPECT_STREQ(L"Windows version 6.1", access.GetOsDescription().GetBuffer());
    EXPECT_TRUE(access.Reboot());
    EXPECT_EQ(1, Machine().Status()["windowsServices"]["restarts"]);

    Serve({{"faults", {{"privilegeNotHeld", true}}}});
    EXPECT_FALSE(access.Reboot());
    EXPECT_EQ(0, Machine().Status()["windowsServices"]["restarts"]);
}

}  // namespace

// The power controller whose records take time: "in progress" for as long as
// the profile says on this process's clock, with or without its bus answering
// meanwhile.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "os/clock.h"
#include "power_controller_rig.h"

namespace simtest {
namespace {

using nlohmann::json;

// Drives the simulated power controller through CControllerRig under a virtual clock installed for
// each test, so a programmed record stays busy until the clock has moved by the profile's
// programMs. The first test runs one two-record sequence with the controller answering and with it
// stalling, checking the busy answers and the flash. The second lists timing settings the rig must
// refuse with a message.
constexpr uint8_t DATA = 0x00;
constexpr uint16_t BUSY = 0x000F;
constexpr uint16_t DONE = 0x0008;

class ProgrammingTimerTest : public ::testing::Test {
protected:
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }
    os::CVirtualClock m_Clock;
};

TEST_F(ProgrammingTimerTest, RecordsAreInProgressForTheirTimeAndAStallingControllerDoesNotAnswerMeanwhile) {
    for (bool stall : {false, true}) {
        SCOPED_TRACE(stall ? "stalling" : "answering");
        // Status reads alone would end a record at once: the time decides.
        CControllerRig rig(json{{"family", "alder"}, {"programPolls", 0}, {"programMs", 4}, {"programStall", stall}});
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        rig.Unlock();
        for (int record = 0; record < 2; ++record) {
            ASSERT_TRUE(rig.Send(MakeRecord(DATA, static_cast<uint16_t>(0x100 + 16 * record), {1, 2, 3, 4})));
            // Four 1 ms steps for programMs 4: from 0 to 3 ms the record is still in progress, and
            // it finishes only after the fourth Advance.
            for (uint32_t elapsed = 0; elapsed < 4; ++elapsed) {
                uint16_t value = 0;
                EXPECT_EQ(rig.Read(0x00, &value), !stall) << elapsed << " ms";
                if (!stall) EXPECT_EQ(BUSY, value) << elapsed << " ms";
                EXPECT_EQ(rig.Write(0x1C, 0x1234), !stall) << elapsed << " ms";
                m_Clock.Advance(1);
            }
            EXPECT_EQ(DONE, rig.Status());
            EXPECT_TRUE(rig.Write(0x1C, 0x1234));
        }
        EXPECT_EQ(2u, rig.Controller().RecordsProgrammed());
        // The second record went to 0x110 with bytes 1,2,3,4, so 0x112 holds its third byte, 3.
        EXPECT_EQ(3, rig.Controller().Flash().Byte(0x112));
    }
}

TEST_F(ProgrammingTimerTest, TimedSettingsThatAreRefused) {
    // Stalling with no time or with zero time, a time above 60000 ms, and a negative time.
    const json refused[] = {
        {{"family", "beryl"}, {"programStall", true}},
        {{"family", "beryl"}, {"programMs", 0}, {"programStall", true}},
        {{"family", "beryl"}, {"programMs", 60001}},
        {{"family", "beryl"}, {"programMs", -4}},
    };
    for (const json& settings : refused) {
        CControllerRig rig(settings);
        EXPECT_FALSE(rig.Ok()) << settings;
        EXPECT_FALSE(rig.Error().empty()) << settings;
    }
}

}  // namespace
}  // namespace simtest

// A record's status polls when the package asks for a short first pause:
// when each poll comes, how long "in progress" is borne before the record is
// given up, and that everything else about the upload stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "powermicro/power_micro_fixture.h"
#include "support/test_log.h"

namespace {

class AdaptivePollTest : public CPowerMicroTest {
protected:
    // Milliseconds from the record's (last) sending to each status read
    // after it.
    std::vector<uint32_t> PollTimes() const {
        std::vector<uint32_t> times;
        uint32_t sent = 0;
        for (const CFakePowerMicro::Transaction& t : m_Device.m_Trace) {
            if (t.readCount == 0) {
                sent = t.tick;
                times.clear();
            } else if (t.write.size() == 2 && t.write[0] == PWRMICRO_REG_STATUS_REGISTER) {
                times.push_back(t.tick - sent);
            }
        }
        return times;
    }
};

const std::vector<uint8_t> RECORD = {0x02, 0x00, 0x10, 0x00, 0xAB, 0xCD, 0x76};
const char* const SENT = "D :02001000ABCD76";
const uint16_t BUSY = 0x000F;
const uint16_t DONE = 0x0008;

std::vector<uint16_t> Busy(size_t count, std::vector<uint16_t> then = {}) {
    std::vector<uint16_t> answers(count, BUSY);
    answers.insert(answers.end(), then.begin(), then.end());
    return answers;
}

TEST_F(AdaptivePollTest, PollsBackOffFromTheFirstPauseToTheFixedOneAndGiveUpOnlyAfterItsWholeBudget) {
    struct Case {
        const char* what;
        uint32_t firstPoll;
        std::vector<uint16_t> status;
        uint16_t result;
        size_t records;
        std::vector<uint32_t> pollTimes;  // after the last sending
        size_t busyLines;
    } cases[] = {
        {"done at the first poll", 4, {DONE}, 0, 1, {4}, 0},
        {"doubling, then 100 ms", 2, Busy(7, {DONE}), 0, 1, {2, 6, 14, 30, 62, 126, 226, 326}, 7},
        // Never less than the 600 ms the fixed pace allows: the poll that
        // ends it is the first at or after 600 ms.
        {"budget from 2 ms", 2, Busy(11), 7, 1, {2, 6, 14, 30, 62, 126, 226, 326, 426, 526, 626}, 11},
        {"budget from 1 ms", 1, Busy(12), 7, 1, {1, 3, 7, 15, 31, 63, 127, 227, 327, 427, 527, 627}, 12},
        {"budget from 100 ms", 100, Busy(6), 7, 1, {100, 200, 300, 400, 500, 600}, 6},
        {"budget at the fixed pace", 0, Busy(6), 7, 1, {100, 200, 300, 400, 500, 600}, 6},
        // A resent record starts again from the first pause.
        {"error status resends", 3, {BUSY, 0x000B, BUSY, DONE}, 0, 2, {3, 9}, 2},
    };
    const std::string busyLine = "CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settle(PWRMICRO_TYPE_ALDER);
        ASSERT_TRUE(Micro().SetFirstPollDelay(c.firstPoll));
        m_Device.m_Registers[PWRMICRO_REG_STATUS_REGISTER] = DONE;
        m_Device.m_StatusAnswers.assign(c.status.begin(), c.status.end());
        CTestLog log;
        EXPECT_EQ(Micro().WriteData(RECORD.data(), static_cast<uint32_t>(RECORD.size())), c.result);
        EXPECT_EQ(m_Device.Count(SENT), c.records);
        EXPECT_EQ(PollTimes(), c.pollTimes);
        EXPECT_EQ(log.Count(busyLine), c.busyLines);
        EXPECT_EQ(log.Contains("CPowerMicro::WriteData: Failed\n"), c.result != 0);
        EXPECT_TRUE(m_Device.m_StatusAnswers.empty());
    }
}

TEST_F(AdaptivePollTest, FirstPauseOutsideItsRangeIsRefusedAndTheOneBeforeKept) {
    EXPECT_EQ(Micro().GetFirstPollDelay(), 0u);
    EXPECT_TRUE(Micro().SetFirstPollDelay(PWRMICRO_FIRST_POLL_MIN_MS));
    EXPECT_TRUE(Micro().SetFirstPollDelay(PWRMICRO_FIRST_POLL_MAX_MS));
    EXPECT_FALSE(Micro().SetFirstPollDelay(PWRMICRO_FIRST_POLL_MAX_MS + 1));
    EXPECT_EQ(Micro().GetFirstPollDelay(), PWRMICRO_FIRST_POLL_MAX_MS);
    EXPECT_TRUE(Micro().SetFirstPollDelay(0));
    EXPECT_EQ(Micro().GetFirstPollDelay(), 0u);
}

}  // namespace

// A package that asks for a short first status poll after each record
// ([firmware].firstpoll), against the simulated server: what the engine
// takes from firmware.ini, and whole updates of a controller whose records
// take time, one that answers meanwhile and one whose bus stalls.
#include <memory>
#include <string>
#include <vector>

#include "flash_sim_fixture.h"
#include "flashlib/kestrel_flash.h"
#include "powermicro/power_micro.h"
#include "support/test_log.h"

namespace flashsim {
namespace {

const char* const FIRMWARE_INI = "type=Kestrel\nsubtype=Beryl\n";

class AdaptivePollSimTest : public FlashSimTest {
protected:
    void ReleaseProduct() override { m_pEngine.reset(); }

    void Prepare(const json& controller, const std::string& firmwareLines, const CImage& image) {
        Serve(Profile(controller));
        const std::string hex = image.text;
        WritePackage(Ini(FIRMWARE_INI + firmwareLines), nullptr, &hex);
        m_pEngine.reset(new CKestrelFlash);
        ASSERT_TRUE(m_pEngine->Initialize());
        ASSERT_TRUE(m_pEngine->IsCompatible());
    }

    std::unique_ptr<CKestrelFlash> m_pEngine;
};

TEST_F(AdaptivePollSimTest, TheFirstPollPauseIsTakenOnlyAsWholeMillisecondsInRange) {
    struct Case {
        const char* line;  // in [firmware]; null: none
        uint32_t firstPoll;
        const char* log;  // the engine's line about it; null: none
    } cases[] = {
        {nullptr, 0, nullptr},
        {"firstpoll=\n", 0, nullptr},
        {"firstpoll=4\n", 4, "CKestrelFlash::LoadIniFile: [firmware].firstpoll = 4 ms"},
        {"FirstPoll = 1 \n", 1, "CKestrelFlash::LoadIniFile: [firmware].firstpoll = 1 ms"},
        {"firstpoll=100\n", 100, "CKestrelFlash::LoadIniFile: [firmware].firstpoll = 100 ms"},
        {"firstpoll=0\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (0), polling every 100 ms"},
        {"firstpoll=101\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (101), polling every 100 ms"},
        {"firstpoll=99999999999\n", 0,
         "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (99999999999), polling every 100 ms"},
        {"firstpoll=4ms\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (4ms), polling every 100 ms"},
        {"firstpoll=-4\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (-4), polling every 100 ms"},
        {"firstpoll=0x4\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (0x4), polling every 100 ms"},
        {"firstpoll=4.5\n", 0, "CKestrelFlash::LoadIniFile: Invalid [firmware].firstpoll (4.5), polling every 100 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line != nullptr ? c.line : "no line");
        CTestLog log;
        Prepare(Controller("beryl"), c.line != nullptr ? c.line : "", MakeImage(3, 4, 7));
        if (HasFatalFailure()) return;
        EXPECT_EQ(c.firstPoll, m_pEngine->m_pPowerMicro->GetFirstPollDelay());
        const std::vector<std::string> lines = LinesStartingWith(log.Text(), "CKestrelFlash::LoadIniFile: ");
        std::vector<std::string> about;
        for (const std::string& line : lines) {
            if (line.find("firstpoll") != std::string::npos) about.push_back(line);
        }
        EXPECT_EQ(c.log != nullptr ? std::vector<std::string>{c.log} : std::vector<std::string>{}, about);
    }
}

// Records take 4 ms. Polled from 2 ms, a controller that answers says "in
// progress" once per record; one that stalls does not answer that poll, and
// the status read's own retry 50 ms later finds the record done. Either way
// every record is sent and programmed once.
TEST_F(AdaptivePollSimTest, AControllerThatStallsWhileItProgramsIsCarriedThroughByTheReadRetries) {
    struct Case {
        const char* what;
        bool stall;
        const char* firstPoll;
        size_t busyPerRecord;
        size_t unansweredPerRecord;
    } cases[] = {
        {"answering, polled from 2 ms", false, "firstpoll=2\n", 1, 0},
        {"stalling, polled from 2 ms", true, "firstpoll=2\n", 0, 1},
        {"stalling, polled every 100 ms", true, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        json controller = Controller("beryl");
        controller["programMs"] = 4;
        controller["programStall"] = c.stall;
        const CImage image = MakeImage(3, 4, 9);
        Prepare(controller, c.firstPoll, image);
        if (HasFatalFailure()) return;
        const size_t records = LinesStartingWith(image.text, ":10").size();

        CTestLog log;
        EXPECT_TRUE(m_pEngine->DoFlash()) << log.Text();
        EXPECT_TRUE(Flash() == image.program);
        uint32_t programmed = 0;
        WithController([&](sim::CPowerController& device) { programmed = device.RecordsProgrammed(); });
        EXPECT_EQ(records, programmed);
        EXPECT_EQ(records, log.Count("CPowerMicro::WriteData: 0015 bytes\n"));
        EXPECT_EQ(0u, log.Count("CPowerMicro::WriteData: I2C problem\n"));
        EXPECT_EQ(0u, log.Count("CPowerMicro::WriteData: Error status"));
        EXPECT_EQ(records * c.busyPerRecord, log.Count("CPowerMicro::WriteData: PWRMICRO_ERR_PROG_IN_PROGRESS\n"));
        EXPECT_EQ(records * c.unansweredPerRecord, log.Count("CPowerMicro::ReadRegister: 00 - I2C problem\n"));
        EXPECT_EQ("running firmware", ControllerStatus()["mode"]);
    }
}

}  // namespace
}  // namespace flashsim

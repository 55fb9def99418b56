// CChannelInterface's presence checks over a scripted firmware: the driver's
// answers decide; the installer is never needed here.
#include <gtest/gtest.h>

#include <memory>

#include "channel/channel_interface.h"
#include "channel/channel_status.h"
#include "channel/fake_firmware.h"
#include "os/clock.h"
#include "support/test_log.h"

namespace {

using PresenceFakeTest = CFakeFirmwareTest;

// Each case builds a fresh object over firmware that answers nothing. With a free channel the
// status request times out; with none free (status 12) no request goes out. Both end as firmware
// dead.
TEST_F(PresenceFakeTest, DriverWithSilentFirmwareIsDeadAndNothingIsInstalled) {
    struct Case {
        const char* what;
        uint32_t openStatus;
        const char* log;
    } cases[] = {
        {"silent firmware", CHIF_SUCCESS,
         "CChannelInterface::CChannelInterface()\n"
         "CChannelInterface::CheckDriver: CHIF driver found\n"
         "CChannelInterface::UpdateORLAVersion: Driver = fake driver 1.0\n"
         "CChannelInterface::Recv: The receive fifo is empty.\n"
         "CChannelInterface::UpdateORLAVersion: SMIFCMD_GET_STATUS failed\n"
         "CChannelInterface::CheckDriver: Orla is dead\n"},
        {"no free channel", 12,
         "CChannelInterface::CChannelInterface()\n"
         "CChannelInterface::Open: All channels are currently in use for the requested priority.\n"
         "CChannelInterface::CheckDriver: CHIF driver found\n"
         "CChannelInterface::CheckDriver: Orla is dead\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Silence and the open status are set before Channel() builds the object, because
        // construction runs the checks.
        m_Fake.m_Silent = true;
        m_Fake.m_OpenStatus = c.openStatus;
        CTestLog log;
        // This first call constructs the object while the log is open, so the log starts with the
        // constructor's line.
        Channel();
        EXPECT_EQ(Channel().GetChannelStatus(), CHANNEL_STATUS_FIRMWARE_DEAD);
        EXPECT_EQ(log.Text(), c.log);
        EXPECT_EQ(m_Fake.m_Opens, m_Fake.m_Closes);  // the channel was not kept
        // Destroying the object and zeroing the counters lets the next case build a new object and
        // count its opens from zero.
        m_pChannel.reset();
        m_Fake.m_Opens = m_Fake.m_Closes = 0;
    }
}

TEST_F(PresenceFakeTest, NoDriverAndNoDeviceIsStatusOne) {
    // With no driver loaded, the object falls back to looking for the device, and finding none
    // reports no device.
    m_Fake.m_OpenStatus = CHIF_DRIVER_NOT_LOADED;
    CTestLog log;
    EXPECT_EQ(Channel().GetChannelStatus(), CHANNEL_STATUS_NO_DEVICE);
    EXPECT_EQ(log.Text(),
              "CChannelInterface::CChannelInterface()\n"
              "CChannelInterface::Open: CHIF driver is not loaded.\n"
              "CChannelInterface::CheckDriver: No CHIF driver\n"
              "CChannelInterface::FindDevice: Pollux not found\n");
}

TEST_F(PresenceFakeTest, DestructionClosesTheChannel) {
    Channel();
    ASSERT_EQ(m_Fake.m_Opens, 1);
    CTestLog log;
    // The log is opened after construction, so only the destructor's line is expected.
    m_pChannel.reset();
    EXPECT_EQ(m_Fake.m_Closes, 1);
    EXPECT_EQ(log.Text(), "CChannelInterface::~CChannelInterface()\n");
}

TEST_F(PresenceFakeTest, VerifyFirmwareIsAliveReopensAndChecks) {
    Channel();
    // These baselines are taken after construction, so the checks below measure only
    // VerifyFirmwareIsAlive.
    const size_t sent = m_Fake.m_Sent.size();
    const uint64_t slept = m_Clock.TotalSlept();
    CTestLog log;
    EXPECT_EQ(Channel().VerifyFirmwareIsAlive(), CHANNEL_STATUS_READY);
    EXPECT_EQ(log.Text(),
              "CChannelInterface::VerifyFirmwareIsAlive: Checking Orla\n"
              "CChannelInterface::VerifyFirmwareIsAlive: Checking Orla\n"
              "CChannelInterface::UpdateORLAVersion: Driver = fake driver 1.0\n"
              "CChannelInterface::UpdateORLAVersion: Firmware = Orla 1 v0.00 (00/00/1990)\n"
              "CChannelInterface::VerifyFirmwareIsAlive: Orla is alive\n");
    EXPECT_EQ(m_Clock.TotalSlept() - slept, 8000u);
    // Two opens and one close: the channel from construction was closed and a new one opened and
    // kept.
    EXPECT_EQ(m_Fake.m_Opens, 2);
    EXPECT_EQ(m_Fake.m_Closes, 1);
    // The sequence runs on across the new channel.
    ASSERT_EQ(m_Fake.m_Sent.size(), sent + 2);
    // For example, if construction sent one request, the next must carry sequence 1, not 0.
    EXPECT_EQ(SmifGet16(m_Fake.m_Sent[sent].data(), SMIF_SEQUENCE_OFFSET), sent);
}

// Both cases make every check fail, by silence or by refused opens, so VerifyFirmwareIsAlive
// retries on the virtual clock until at least 60 s, and under 90 s, have passed.
TEST_F(PresenceFakeTest, VerifyFirmwareIsAliveGivesUpAfterAMinute) {
    struct Case {
        const char* what;
        uint32_t openStatus;
        const char* repeated;
    } cases[] = {
        {"silent firmware", CHIF_SUCCESS, "CChannelInterface::VerifySMIF: SMIFCMD_GET_STATUS failed\n"},
        {"no channel to be had", 12, "CChannelInterface::VerifyFirmwareIsAlive: Can't open channel\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The object is built against working firmware; the failure is switched on only
        // afterwards, so only VerifyFirmwareIsAlive meets it.
        Channel();
        m_Fake.m_Silent = true;
        m_Fake.m_OpenStatus = c.openStatus;
        const uint32_t start = m_Clock.GetTickCount();
        CTestLog log;
        EXPECT_EQ(Channel().VerifyFirmwareIsAlive(), CHANNEL_STATUS_FIRMWARE_DEAD);
        // Unsigned subtraction keeps the elapsed time right even if the tick count wraps.
        const uint32_t elapsed = m_Clock.GetTickCount() - start;
        EXPECT_GE(elapsed, 60000u);
        EXPECT_LT(elapsed, 90000u);
        // At least two failure lines show the check was retried rather than abandoned after one
        // attempt.
        EXPECT_GE(log.Count(c.repeated), 2u);
        const std::string text = log.Text();
        // Whatever the retries logged, the last line from VerifyFirmwareIsAlive must be its
        // verdict.
        EXPECT_EQ(text.substr(text.rfind("CChannelInterface::VerifyFirmwareIsAlive")),
                  "CChannelInterface::VerifyFirmwareIsAlive: Orla is dead\n");
        EXPECT_EQ(Channel().GetChannelStatus(), CHANNEL_STATUS_FIRMWARE_DEAD);
        m_pChannel.reset();
        // Restored so that the next case's Channel() constructs against working firmware.
        m_Fake.m_Silent = false;
        m_Fake.m_OpenStatus = CHIF_SUCCESS;
    }
}

TEST_F(PresenceFakeTest, VerifyFirmwareIsAliveStopsWhenTheDriverIsGone) {
    Channel();
    // The driver vanishes after construction; the check stops at the first failed open instead of
    // retrying for a minute.
    m_Fake.m_OpenStatus = CHIF_DRIVER_NOT_LOADED;
    CTestLog log;
    // No device was looked for: the driver answered at construction.
    EXPECT_EQ(Channel().VerifyFirmwareIsAlive(), CHANNEL_STATUS_NO_DEVICE);
    EXPECT_EQ(log.Text(),
              "CChannelInterface::Open: CHIF driver is not loaded.\n"
              "CChannelInterface::VerifyFirmwareIsAlive: No CHIF driver\n");
}

}  // namespace

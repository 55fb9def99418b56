// The channel client and CChannelInterface against the simulated server,
// over each generation of the channel driver.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "channel/channel_client.h"
#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "channel/channel_objects.h"
#include "channel/channel_status.h"
#include "channel/smif.h"
#include "os/clock.h"
#include "sim/wire/in_process_server.h"
#include "support/test_log.h"

namespace {

using Packet = std::vector<uint8_t>;
using nlohmann::json;

// A virtual clock that steps in once a wait has gone on too long, so that a
// wait without end fails the test instead of hanging it.
class CRescueClock : public os::CVirtualClock {
public:
    // The virtual time advances first; once the total sleep reaches the armed deadline, the rescue
    // runs. It is moved out and cleared before it is called, so a Sleep inside the rescue cannot
    // run it a second time.
    void Sleep(uint32_t milliseconds) override {
        os::CVirtualClock::Sleep(milliseconds);
        if (m_Rescue && TotalSlept() >= m_RescueAt) {
            std::function<void()> rescue = std::move(m_Rescue);
            m_Rescue = nullptr;
            m_Rescued = true;
            rescue();
        }
    }
    // The deadline counts from the sleep total at the moment of arming, not from the clock's
    // start.
    void RescueAfter(uint64_t milliseconds, std::function<void()> rescue) {
        m_RescueAt = TotalSlept() + milliseconds;
        m_Rescue = std::move(rescue);
        m_Rescued = false;
    }
    // True once the armed rescue has fired, so a test can show that the code gave up before the
    // deadline.
    bool Rescued() const { return m_Rescued; }

private:
    std::function<void()> m_Rescue;
    uint64_t m_RescueAt = 0;
    bool m_Rescued = false;
};

// Builds a get-status request of its fixed size with the given sequence number, so a response can
// be matched to it.
Packet GetStatusRequest(uint16_t sequence) {
    Packet request(SMIF_GET_STATUS_REQUEST_SIZE);
    SmifInitRequest(request.data(), SMIF_GET_STATUS_REQUEST_SIZE, SMIFCMD_GET_STATUS);
    SmifPut16(request.data(), SMIF_SEQUENCE_OFFSET, sequence);
    return request;
}

class SimChannelTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        // Every wait in the client then runs on virtual time instead of the wall clock.
        os::SetClock(&m_Clock);
        SetChannelDriverForTesting(nullptr);  // detect afresh against this server
    }
    void TearDown() override {
        // The channel is closed before the interface and the server are destroyed, and the driver
        // choice is cleared again so the next test detects afresh.
        if (m_Channel != nullptr) ChannelClose(m_Channel);
        m_pInterface.reset();
        m_pServer.reset();
        SetChannelDriverForTesting(nullptr);
        os::SetClock(nullptr);
    }

    uint32_t Generation() const { return GetParam(); }

    // A server with this generation's driver installed, changed by patch.
    void Start(const json& patch = json::object(), bool installed = true) {
        // The profile's channelDriver part sets the generation and whether the driver is
        // installed. merge_patch then lets a test add or override fields, such as the version.
        json profile = {{"channelDriver", {{"generation", Generation()}, {"installed", installed}}}};
        profile.merge_patch(patch);
        // The old server is released before the new one is built.
        m_pServer.reset();
        m_pServer.reset(new sim::CInProcessServer(profile));
        ASSERT_TRUE(m_pServer->IsRunning()) << m_pServer->Error();
    }

    void Fault(const char* name, const json& value) {
        std::string error;
        ASSERT_TRUE(m_pServer->Machine().SetFault(name, value, &error)) << error;
    }

    // As CChannelInterface prepares the client before its first open.
    uint32_t OpenRaw() {
        // Detection, then library init, then open. SharedMemoryOpenNeedsLibraryInit shows that a
        // generation 1 open without the init fails.
        DetectChannelDriver();
        ChannelLibraryInit();
        return ChannelOpen(&m_Channel);
    }

    CChannelInterface& Interface() {
        // Created on first use, so tests that reset it get a fresh interface against the current
        // server.
        if (!m_pInterface) m_pInterface.reset(new CChannelInterface);
        return *m_pInterface;
    }

    uint32_t GetStatus() {
        Packet request = GetStatusRequest(0);
        uint8_t response[SMIF_GET_STATUS_RESPONSE_SIZE];
        return Interface().SmifCommand(request.data(), response, sizeof response, SMIF_TIME_LIMIT_MS);
    }

    CRescueClock m_Clock;
    std::unique_ptr<sim::CInProcessServer> m_pServer;
    std::unique_ptr<CChannelInterface> m_pInterface;
    ChannelHandle m_Channel = nullptr;
};

// Every SimChannelTest runs once per driver generation, named Generation1 and Generation2.
INSTANTIATE_TEST_SUITE_P(BothGenerations, SimChannelTest, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "Generation" + std::to_string(info.param);
                         });

TEST_P(SimChannelTest, OneRequestAndItsResponse) {
    Start({{"channelDriver", {{"version", "7.65.4.3"}}}});
    ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
    // Generation 1 drives shared-memory rings and generation 2 overlapped requests.
    EXPECT_EQ(GetChannelDriverMode(), Generation() == 1 ? CHANNEL_MODE_SHARED_MEMORY : CHANNEL_MODE_OVERLAPPED);
    EXPECT_EQ(m_pServer->Machine().OpenChannels(), 1u);

    Packet request = GetStatusRequest(0x1234);
    uint32_t status = 99;
    EXPECT_EQ(ChannelSend(m_Channel, request.data(), 8, &status), 8u);
    EXPECT_EQ(status, CHIF_SUCCESS);
    uint8_t response[128] = {};
    const uint32_t limit = 20000;
    const uint32_t received = ChannelRecv(m_Channel, response, sizeof response, &status, &limit);
    EXPECT_EQ(status, CHIF_SUCCESS);
    // The shared rings count in 8-byte units.
    EXPECT_EQ(received, Generation() == 1 ? 104u : 100u);
    EXPECT_EQ(SmifGet16(response, SMIF_LENGTH_OFFSET), 100u);
    EXPECT_EQ(SmifGet16(response, SMIF_SEQUENCE_OFFSET), 0x1234u);
    EXPECT_EQ(SmifGet16(response, SMIF_COMMAND_OFFSET), SMIFCMD_GET_STATUS);

    char text[CHANNEL_DRIVER_INFO_SIZE];
    EXPECT_EQ(ChannelDriverInfo(m_Channel, text), CHIF_SUCCESS);
    // The driver information is the version string from the server profile.
    EXPECT_STREQ(text, "7.65.4.3");

    ChannelClose(m_Channel);
    m_Channel = nullptr;
    EXPECT_EQ(m_pServer->Machine().OpenChannels(), 0u);
}

TEST_P(SimChannelTest, EmptyChannelWaitsOnlyAsLongAsAsked) {
    Start();
    ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
    uint8_t buffer[64];
    uint32_t status = 0;
    const uint32_t start = m_Clock.GetTickCount();
    EXPECT_EQ(ChannelRecv(m_Channel, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
    // Without a limit the empty receive returns at once, so no virtual time passes.
    EXPECT_EQ(m_Clock.GetTickCount() - start, 0u);

    const uint32_t limit = 1500;
    EXPECT_EQ(ChannelRecv(m_Channel, buffer, sizeof buffer, &status, &limit), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
    const uint32_t waited = m_Clock.GetTickCount() - start;
    // With a 1500 ms limit the receive waits at least that long but gives up within 100 ms after
    // it.
    EXPECT_GE(waited, 1500u);
    EXPECT_LT(waited, 1600u);
}

TEST_P(SimChannelTest, WithoutDriverEverythingIsNotLoadedUntilItAppears) {
    Start(json::object(), false);
    ChannelLibraryInit();
    // A failed open leaves the handle null.
    EXPECT_EQ(ChannelOpen(&m_Channel), CHIF_DRIVER_NOT_LOADED);
    EXPECT_EQ(m_Channel, nullptr);
    uint8_t buffer[16] = {};
    char text[CHANNEL_DRIVER_INFO_SIZE];
    uint32_t status = 0;
    EXPECT_EQ(ChannelSend(nullptr, buffer, 8, &status), 0u);
    EXPECT_EQ(status, CHIF_DRIVER_NOT_LOADED);
    EXPECT_EQ(ChannelRecv(nullptr, buffer, 8, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_DRIVER_NOT_LOADED);
    EXPECT_EQ(ChannelDriverInfo(nullptr, text), CHIF_DRIVER_NOT_LOADED);
    EXPECT_EQ(GetChannelDriverMode(), CHANNEL_MODE_NONE);

    // The next operation finds a driver that arrived meanwhile.
    Start();
    EXPECT_EQ(ChannelSend(nullptr, buffer, 8, &status), 0u);
    // The null handle now meets a detected driver, and each generation rejects it with its own
    // status.
    EXPECT_EQ(status, Generation() == 1 ? CHIF_BAD_CONNECTION_NAME : CHIF_INVALID_PARAMETER);
    EXPECT_EQ(GetChannelDriverMode(), Generation() == 1 ? CHANNEL_MODE_SHARED_MEMORY : CHANNEL_MODE_OVERLAPPED);
    // Driver information on the null handle fails with the same status as the send.
    EXPECT_EQ(ChannelDriverInfo(nullptr, text), status);
}

TEST_P(SimChannelTest, SharedMemoryOpenNeedsLibraryInit) {
    Start();
    DetectChannelDriver();
    if (Generation() == 1) {
        // Generation 1 refuses the open without library init and opens no channel on the server.
        EXPECT_EQ(ChannelOpen(&m_Channel), CHIF_NOT_INITIALIZED);
        EXPECT_EQ(m_Channel, nullptr);
        EXPECT_EQ(m_pServer->Machine().OpenChannels(), 0u);
    }
    ChannelLibraryInit();
    EXPECT_EQ(ChannelOpen(&m_Channel), CHIF_SUCCESS);
}

TEST_P(SimChannelTest, ReceiveIntoSmallerBuffer) {
    Start();
    ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
    Packet request = GetStatusRequest(5);
    uint32_t status = 0;
    ChannelSend(m_Channel, request.data(), 8, &status);
    ASSERT_EQ(status, CHIF_SUCCESS);
    uint8_t buffer[20] = {};
    const uint32_t limit = 20000;
    // The response is longer than 20 bytes; only the first 20 are copied.
    EXPECT_EQ(ChannelRecv(m_Channel, buffer, sizeof buffer, &status, &limit), 20u);
    EXPECT_EQ(SmifGet16(buffer, SMIF_SEQUENCE_OFFSET), 5u);
    // The shared rings deliver the first bytes and drop the rest; the
    // overlapped driver reports more data (234), which has no status of its own.
    EXPECT_EQ(status, Generation() == 1 ? CHIF_SUCCESS : CHIF_FUNCTION_FAILED);
    // In both generations the rest of the response is dropped, not kept for the next receive.
    EXPECT_EQ(ChannelRecv(m_Channel, buffer, sizeof buffer, &status, nullptr), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
    // The channel goes on working.
    ChannelSend(m_Channel, request.data(), 8, &status);
    uint8_t response[128];
    EXPECT_GE(ChannelRecv(m_Channel, response, sizeof response, &status, &limit), 100u);
    EXPECT_EQ(status, CHIF_SUCCESS);
}

// Only the shared-memory driver has descriptors and adapter resets.
class SharedMemorySimTest : public SimChannelTest {};
// Instantiated only for generation 1.
INSTANTIATE_TEST_SUITE_P(SharedMemoryDriver, SharedMemorySimTest, ::testing::Values(1u));

TEST_P(SharedMemorySimTest, SendLongerThanDescriptor) {
    Start();
    ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
    Packet packet(5000, 0);
    // The SMIF header claims 8 bytes, so the firmware can answer from the 4096 bytes that were
    // posted.
    SmifPut16(packet.data(), SMIF_LENGTH_OFFSET, 8);
    SmifPut16(packet.data(), SMIF_COMMAND_OFFSET, SMIFCMD_GET_STATUS);
    uint32_t status = 0;
    EXPECT_EQ(ChannelSend(m_Channel, packet.data(), 5000, &status), 4096u);
    EXPECT_EQ(status, CHIF_MESSAGE_TOO_LARGE);
    // What was posted still reaches the firmware.
    uint8_t response[128];
    const uint32_t limit = 20000;
    EXPECT_GE(ChannelRecv(m_Channel, response, sizeof response, &status, &limit), 100u);
    EXPECT_EQ(status, CHIF_SUCCESS);
}

// A send ring with no room for the posted entry: the send fails and rings
// nothing, so no request reaches the firmware. Once the ring has room again
// the channel goes on with the descriptor it has left.
TEST_P(SharedMemorySimTest, SendIntoAFullRingFails) {
    // The simulated firmware leaves the send ring full, so the open succeeds but the first send
    // finds no room.
    Start({{"faults", {{"sendRingFull", true}}}});
    ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
    Packet request = GetStatusRequest(1);
    uint32_t status = 0;
    EXPECT_EQ(ChannelSend(m_Channel, request.data(), 8, &status), 0u);
    EXPECT_EQ(status, CHIF_SEND_FIFO_FULL);

    m_pServer->Machine().ClearFaults();
    uint8_t response[128];
    uint32_t limit = 1000;
    // A second of waiting brings no answer, which shows the failed request never reached the
    // firmware.
    EXPECT_EQ(ChannelRecv(m_Channel, response, sizeof response, &status, &limit), 0u);
    EXPECT_EQ(status, CHIF_RECV_FIFO_EMPTY);
    request = GetStatusRequest(2);
    EXPECT_EQ(ChannelSend(m_Channel, request.data(), 8, &status), 8u);
    EXPECT_EQ(status, CHIF_SUCCESS);
    limit = 20000;
    EXPECT_GE(ChannelRecv(m_Channel, response, sizeof response, &status, &limit), 100u);
    EXPECT_EQ(status, CHIF_SUCCESS);
    // The answer carries sequence 2, the new request, not the failed one.
    EXPECT_EQ(SmifGet16(response, SMIF_SEQUENCE_OFFSET), 2u);
}

// Only the overlapped driver has requests in flight that can be cancelled.
class OverlappedSimTest : public SimChannelTest {
protected:
    // The driver comes back after an hour of virtual time: long past every
    // limit, short of a hang.
    void WedgeUntilRescued() {
        Fault("channelDriverWedged", true);
        // The fault is cleared only after an hour of virtual sleep.
        m_Clock.RescueAfter(3600000, [this] { m_pServer->Machine().ClearFaults(); });
    }
};
INSTANTIATE_TEST_SUITE_P(OverlappedDriver, OverlappedSimTest, ::testing::Values(2u));

// A driver that completes nothing and keeps what is cancelled: each kind of
// request ends after its own limit and the cancel limit, and from then on
// the channel fails at once, never as an empty receive fifo.
TEST_P(OverlappedSimTest, WedgedDriverEndsEachRequestWithinItsLimits) {
    Packet request = GetStatusRequest(1);
    uint8_t response[256];
    char text[CHANNEL_DRIVER_INFO_SIZE];
    uint32_t status = 0;
    const uint32_t receiveLimit = 20000;
    const struct {
        const char* what;
        std::function<uint32_t()> operation;  // its status
        uint32_t limit;
    } cases[] = {
        {"send",
         [&] {
             ChannelSend(m_Channel, request.data(), 8, &status);
             return status;
         },
         OVERLAPPED_SEND_TIMEOUT_MS},
        {"receive",
         [&] {
             ChannelRecv(m_Channel, response, sizeof response, &status, &receiveLimit);
             return status;
         },
         receiveLimit},
        {"driver information", [&] { return ChannelDriverInfo(m_Channel, text); }, OVERLAPPED_CONTROL_TIMEOUT_MS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh server and channel, then wedges the driver.
        Start();
        ASSERT_EQ(OpenRaw(), CHIF_SUCCESS);
        WedgeUntilRescued();
        uint32_t start = m_Clock.GetTickCount();
        EXPECT_EQ(c.operation(), CHIF_ADAPTER_NOT_RESPONDING);
        // The operation waits out its own limit and then the cancel limit, and nothing more.
        EXPECT_EQ(m_Clock.GetTickCount() - start, c.limit + OVERLAPPED_CANCEL_TIMEOUT_MS);
        EXPECT_FALSE(m_Clock.Rescued());

        start = m_Clock.GetTickCount();
        // Once a request has timed out, every operation fails at once with no time passing, while
        // the driver is still wedged.
        for (const auto& other : cases) EXPECT_EQ(other.operation(), CHIF_ADAPTER_NOT_RESPONDING);
        EXPECT_EQ(m_Clock.GetTickCount(), start);
        ChannelClose(m_Channel);
        m_Channel = nullptr;
    }
}

TEST_P(OverlappedSimTest, WedgedDriverFailsTheOpenAndTheCommand) {
    Start();
    WedgeUntilRescued();
    const uint32_t start = m_Clock.GetTickCount();
    EXPECT_EQ(OpenRaw(), CHIF_ADAPTER_NOT_RESPONDING);
    EXPECT_EQ(m_Channel, nullptr);
    // The open waits out the control limit and the cancel limit before failing, and leaves no
    // handle.
    EXPECT_EQ(m_Clock.GetTickCount() - start, OVERLAPPED_CONTROL_TIMEOUT_MS + OVERLAPPED_CANCEL_TIMEOUT_MS);
    EXPECT_FALSE(m_Clock.Rescued());

    m_pServer->Machine().ClearFaults();
    // With the fault cleared the interface opens normally before the driver is wedged again for
    // the command.
    ASSERT_EQ(Interface().Open(), CHIF_SUCCESS);
    WedgeUntilRescued();
    CTestLog log;
    EXPECT_EQ(GetStatus(), CHIF_ADAPTER_NOT_RESPONDING);
    EXPECT_EQ(log.Text(), "CChannelInterface::Send: The adapter is not responding to a channel request.\n");
    EXPECT_FALSE(m_Clock.Rescued());
}

TEST_P(SimChannelTest, PresenceFindsAnsweringFirmware) {
    struct Case {
        json processor;
        uint32_t generation;
        const char* line;
    } cases[] = {
        {{{"type", 7}, {"generation", 0}, {"firmware", "2.10"}, {"firmwareDate", "2013-12-31"}},
         3,
         "CChannelInterface::UpdateORLAVersion: Firmware = Orla 3 v2.10 (12/31/2013)\n"},
        {{{"type", 2}, {"firmware", "1.78"}, {"firmwareDate", "2009-02-03"}},
         1,
         "CChannelInterface::UpdateORLAVersion: Firmware = Orla 1 v1.78 (02/03/2009)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh interface per case makes each firmware profile be detected from the start.
        m_pInterface.reset();
        Start({{"managementProcessor", c.processor}});
        CTestLog log;
        EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_READY);
        // The generation reported by the interface comes from the processor profile, not from the
        // driver generation under test.
        EXPECT_EQ(Interface().GetGeneration(), c.generation);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
        EXPECT_TRUE(log.Contains("CChannelInterface::UpdateORLAVersion: Driver = 3.40.0.0\n"));
        EXPECT_TRUE(log.Contains("CChannelInterface::CheckDriver: Orla is alive\n"));
        // The interface finds the firmware answering without logging any device search.
        EXPECT_FALSE(log.Contains("FindDevice"));
    }
}

TEST_P(SimChannelTest, FirmwareFaults) {
    struct Case {
        const char* what;
        const char* fault;
        json value;
        uint32_t result;
        const char* log;
    } cases[] = {
        {"three stale answers", "outOfSequence", 3, CHIF_SUCCESS, "Out of sequence response"},
        {"four stale answers", "outOfSequence", 4, CHIF_UNSUPPORTED_CODE, "Out of sequence response"},
        {"error code 5", "errorCodes", json::array({{{"command", 2}, {"code", 5}, {"count", 1}}}),
         CHIF_UNSUPPORTED_CODE, "CChannelInterface::SmifCommand: ErrorCode = 00000005\n"},
        {"runt", "runt", 1, CHIF_MESSAGE_TOO_LARGE, "CChannelInterface::Recv: Runt packet (Header length = 108)\n"},
        {"no answer", "receiveTimeout", 1, CHIF_RECV_FIFO_EMPTY,
         "CChannelInterface::Recv: The receive fifo is empty.\n"},
    };
    Start();
    ASSERT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_READY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each fault is set on the same open interface, so a leftover answer from one case would
        // show up in the next.
        Fault(c.fault, c.value);
        CTestLog log;
        EXPECT_EQ(GetStatus(), c.result);
        EXPECT_TRUE(log.Contains(c.log)) << log.Text();
        m_pServer->Machine().ClearFaults();
        // A late or stale answer never passes for the next command's.
        EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
    }
}

TEST_P(SimChannelTest, I2CTransactionsReachTheDevice) {
    Start();
    const uint8_t write[4] = {0x10, 0x01, 0x02, 0x03};
    // The first written byte, 0x10, selects the register, so the data bytes land at 0x10 to 0x12
    // and register 0x11 holds 0x02.
    ASSERT_TRUE(Interface().I2CTransaction(2, 0x40, write, 4, nullptr, 0));
    std::vector<uint8_t> registers;
    ASSERT_TRUE(m_pServer->Machine().I2cRegisters(2, 0x40, &registers));
    EXPECT_EQ(registers[0x11], 0x02);

    uint8_t read[3] = {};
    // Writing only the register byte and then reading 3 bytes returns the three values written
    // before.
    ASSERT_TRUE(Interface().I2CTransaction(2, 0x40, write, 1, read, 3));
    EXPECT_EQ(read[0], 0x01);
    EXPECT_EQ(read[2], 0x03);

    CTestLog log;
    // Bus 3 makes the firmware answer with an error code, which is logged before the transaction
    // fails.
    EXPECT_FALSE(Interface().I2CTransaction(3, 0x40, write, 1, read, 3));
    EXPECT_EQ(log.Text(),
              "CChannelInterface::SmifCommand: ErrorCode = 0000000C\n"
              "CChannelInterface::I2CTransaction: SMIFCMD_I2C_TRANSACTION failed\n");
}

TEST_P(SimChannelTest, HaltAndResume) {
    for (bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "long form" : "older firmware");
        m_pInterface.reset();
        // deviceControlEx chooses whether the simulated firmware accepts the long form of device
        // control.
        Start({{"managementProcessor", {{"deviceControlEx", extended}}}});
        const uint32_t start = m_Clock.GetTickCount();
        CTestLog log;
        ASSERT_TRUE(Interface().HaltDevice());
        // A halt takes at least 5000 ms of virtual time.
        EXPECT_GE(m_Clock.GetTickCount() - start, 5000u);
        // Error code 1 is logged only when the firmware lacks the long form.
        EXPECT_EQ(log.Contains("ErrorCode = 00000001"), !extended);
        sim::CProcessorState processor = m_pServer->Machine().Processor();
        EXPECT_TRUE(processor.halted);
        EXPECT_EQ(processor.haltCount, 1u);
        if (extended) {
            EXPECT_EQ(processor.lastHaltParameter, 300u);
        }
        ASSERT_TRUE(Interface().ResumeDevice());
        processor = m_pServer->Machine().Processor();
        EXPECT_FALSE(processor.halted);
        EXPECT_EQ(processor.resumeCount, 1u);
    }
}

TEST_P(SimChannelTest, FullSendQueueIsRetried) {
    Start();
    ASSERT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_READY);
    if (Generation() == 2) {
        // Three full replies cost 150 ms of retry sleep and still succeed; ten outlast the
        // retries, which give up after 450 ms of sleep.
        Fault("sendQueueFull", 3);
        uint64_t slept = m_Clock.TotalSlept();
        EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
        EXPECT_EQ(m_Clock.TotalSlept() - slept, 150u);
        Fault("sendQueueFull", 10);
        slept = m_Clock.TotalSlept();
        CTestLog log;
        EXPECT_EQ(GetStatus(), CHIF_SEND_FIFO_FULL);
        EXPECT_EQ(m_Clock.TotalSlept() - slept, 450u);
        EXPECT_EQ(log.Text(), "CChannelInterface::Send: The send fifo is full.\n");
        return;
    }
    // The firmware keeps both send descriptors: the third command finds none,
    // however often it tries, until the driver runs again.
    Fault("sendQueueFull", 2);
    EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
    EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
    const uint64_t slept = m_Clock.TotalSlept();
    CTestLog log;
    EXPECT_EQ(GetStatus(), CHIF_SEND_FIFO_FULL);
    EXPECT_EQ(m_Clock.TotalSlept() - slept, 450u);
    EXPECT_EQ(log.Text(), "CChannelInterface::Send: The send fifo is full.\n");
    // After UpdateORLAVersion the next command succeeds again.
    EXPECT_TRUE(Interface().UpdateORLAVersion());
    EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
}

TEST_P(SharedMemorySimTest, ChannelFaults) {
    Start();
    Fault("channelsInUse", true);
    CTestLog log;
    // With every channel in use the open is refused, and the interface reports the firmware as
    // dead.
    EXPECT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_FIRMWARE_DEAD);
    EXPECT_TRUE(
        log.Contains("CChannelInterface::Open: All channels are currently in use for the requested priority.\n"));
    m_pServer->Machine().ClearFaults();

    ASSERT_EQ(Interface().Open(), CHIF_SUCCESS);
    // An adapter reset on an open channel fails the next command with its own status and log line.
    Fault("adapterReset", true);
    CTestLog reset;
    EXPECT_EQ(GetStatus(), CHIF_ADAPTER_RESET);
    EXPECT_EQ(reset.Text(),
              "CChannelInterface::Send: The target channel has been disconnected due to an adapter reset.\n");
}

TEST_P(SharedMemorySimTest, TheHandlesAtTheRecordsEndStayTheClients) {
    Start();
    // The firmware writes over the end of the channel record; the open and a command still
    // succeed.
    Fault("recordTailScribbled", true);
    ASSERT_EQ(Interface().Open(), CHIF_SUCCESS);
    EXPECT_EQ(GetStatus(), CHIF_SUCCESS);
    // A refused open releases the record: only handles the client made may go.
    Fault("channelsInUse", true);
    EXPECT_EQ(Interface().Open(), 12u);
}

TEST_P(SimChannelTest, SilentFirmwareIsDeadAfterAboutAMinute) {
    Start();
    ASSERT_EQ(Interface().GetChannelStatus(), CHANNEL_STATUS_READY);
    Fault("silent", true);
    const uint32_t start = m_Clock.GetTickCount();
    CTestLog log;
    // Silent firmware is declared dead after 60 to 90 seconds of virtual time, and no channel is
    // left open.
    EXPECT_EQ(Interface().VerifyFirmwareIsAlive(), CHANNEL_STATUS_FIRMWARE_DEAD);
    const uint32_t elapsed = m_Clock.GetTickCount() - start;
    EXPECT_GE(elapsed, 60000u);
    EXPECT_LT(elapsed, 90000u);
    EXPECT_TRUE(log.Contains("CChannelInterface::VerifyFirmwareIsAlive: Orla is dead\n"));
    EXPECT_EQ(m_pServer->Machine().OpenChannels(), 0u);

    m_pServer->Machine().ClearFaults();
    // Once the fault is cleared, the same interface finds the firmware ready again.
    EXPECT_EQ(Interface().VerifyFirmwareIsAlive(), CHANNEL_STATUS_READY);
}

}  // namespace

// The wire as the server takes it: garbled requests end the connection,
// handles belong to the connection that opened them and go with it, and
// kestrel-sim's own requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <thread>

#include "abi/channel_driver.h"
#include "os/local_socket.h"
#include "os/sim_wire.h"
#include "sim/wire/admin_wire.h"
#include "sim/wire/connection.h"
#include "sim/config/json_values.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;
using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using os::simwire::Op;

// Each test gets a fresh CMachine over its own state directory, so region files and faults never
// carry over between tests. Requests are built with CWireWriter and passed straight to Dispatch,
// except in the last test, which goes through a socket.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // Two random numbers are concatenated into the directory name so that concurrent runs
        // don't share state.
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-wire-" + std::to_string(random()) + std::to_string(random()));
        // The profile installs the channel driver at generation 1; the Status request later
        // reports that generation and a loaded driver.
        nlohmann::json profile = {{"channelDriver", {{"generation", 1}, {"installed", true}}}};
        std::string error;
        m_pMachine = sim::CMachine::Open(m_State.string(), &profile, &error);
        ASSERT_TRUE(m_pMachine) << error;
    }
    void TearDown() override {
        // The machine is destroyed before the directory is removed, because the region files it
        // creates live under m_State; the error_code overload keeps a failed removal from
        // throwing.
        m_pMachine.reset();
        std::error_code ignored;
        fs::remove_all(m_State, ignored);
    }

    // Every request starts with its 16-bit operation code; callers append the operands.
    static CWireWriter Request(uint16_t op) {
        CWireWriter writer;
        writer.U16(op);
        return writer;
    }
    // Dispatch returns a verdict (Reply, Drop or ReplyThenStop in these tests) and writes the
    // reply body into reply.
    sim::CMachine::Verdict Send(uint64_t connection, const CWireWriter& request, std::vector<uint8_t>* reply) {
        return m_pMachine->Dispatch(connection, request.Data(), reply);
    }
    // Opens a device; its error and handle.
    uint32_t OpenDevice(uint64_t connection, const std::string& name, uint64_t* handle) {
        CWireWriter request = Request(static_cast<uint16_t>(Op::OpenDevice));
        request.Text(name);
        request.U8(0);
        std::vector<uint8_t> reply;
        EXPECT_EQ(sim::CMachine::Verdict::Reply, Send(connection, request, &reply));
        CWireReader reader(reply);
        // The reply must be exactly a 32-bit error and a 64-bit handle; anything more or less
        // fails the Ok and AtEnd check.
        uint32_t error = reader.U32();
        *handle = reader.U64();
        EXPECT_TRUE(reader.Ok() && reader.AtEnd());
        return error;
    }
    // Opens channel 0 the way the client does; the channel status.
    uint32_t OpenChannel(uint64_t connection, uint64_t control) {
        // A zeroed record of the size the open-channel control takes, with a few bytes set as the
        // client sets them.
        std::vector<uint8_t> record(CHIF_SHM_RECORD_SIZE_64, 0);
        record[68] = 2;
        record[73] = 0x10;  // 4096
        record[76] = 2;
        record[81] = 0x10;
        CWireWriter request = Request(static_cast<uint16_t>(Op::Control));
        request.U64(control);
        request.U32(CHIF_SHM_IOCTL_OPEN_CHANNEL);
        request.Bytes(record.data(), CHIF_SHM_RECORD_SIZE_64);
        // 368 is the output size requested; the status read below depends on the reply's output
        // having exactly that size.
        request.U32(368);
        std::vector<uint8_t> reply;
        EXPECT_EQ(sim::CMachine::Verdict::Reply, Send(connection, request, &reply));
        CWireReader reader(reply);
        EXPECT_EQ(0u, reader.U32());
        std::vector<uint8_t> out = reader.Bytes();
        uint32_t fixups = reader.U32();
        for (uint32_t i = 0; i < fixups; ++i) {
            // Each fixup must name a region file by absolute path, with an offset that lies inside
            // that region's size.
            os::simwire::Fixup fixup = reader.Fix();
            EXPECT_TRUE(fs::path(fixup.regionPath).is_absolute());
            EXPECT_LT(fixup.regionOffset, fixup.regionSize);
        }
        EXPECT_TRUE(reader.Ok() && reader.AtEnd());
        // The status is the 32-bit value at offset 344 of the 368-byte output; an output of any
        // other size yields 0xFFFFFFFF, so it can never pass as status 0.
        return out.size() == 368 ? sim::GetU32(out.data() + 344) : 0xFFFFFFFF;
    }

    fs::path m_State;
    std::unique_ptr<sim::CMachine> m_pMachine;
};

TEST_F(WireTest, GarbledRequestsEndTheConnection) {
    uint64_t connection = m_pMachine->Connect();
    std::vector<CWireWriter> garbled;
    garbled.push_back(Request(999));                              // unknown operation
    garbled.push_back(Request(static_cast<uint16_t>(Op::Read)));  // fields missing
    CWireWriter trailing = Request(static_cast<uint16_t>(Op::Ping));
    trailing.U8(0);
    garbled.push_back(trailing);  // bytes left over
    CWireWriter shortText = Request(static_cast<uint16_t>(Op::OpenEvent));
    shortText.U32(50);
    shortText.U8('x');
    garbled.push_back(shortText);      // text longer than the frame
    garbled.push_back(CWireWriter());  // not even an operation
    // Each malformed frame must get Drop, whatever way it is wrong.
    for (const CWireWriter& request : garbled) {
        std::vector<uint8_t> reply;
        EXPECT_EQ(sim::CMachine::Verdict::Drop, Send(connection, request, &reply));
    }
    std::vector<uint8_t> reply;
    // A Drop leaves the connection number usable inside the machine: a well-formed Ping on the
    // same number still gets Reply, with an empty body.
    EXPECT_EQ(sim::CMachine::Verdict::Reply, Send(connection, Request(static_cast<uint16_t>(Op::Ping)), &reply));
    EXPECT_TRUE(reply.empty());
}

TEST_F(WireTest, HandlesBelongToTheirConnection) {
    uint64_t first = m_pMachine->Connect();
    uint64_t second = m_pMachine->Connect();
    uint64_t control = 0;
    ASSERT_EQ(0u, OpenDevice(first, "\\\\.\\Global\\MrxCiAO0", &control));
    ASSERT_EQ(0u, OpenChannel(first, control));
    uint64_t connection = 0;
    // The lower-case name opens as well.
    ASSERT_EQ(0u, OpenDevice(first, "\\\\.\\Global\\mrxcicon0", &connection));
    uint64_t unknown = 0;
    // Other names fail with error 2: both a different last character and extra characters after
    // the working name.
    EXPECT_EQ(2u, OpenDevice(first, "\\\\.\\Global\\MrxCiCon1", &unknown));
    EXPECT_EQ(2u, OpenDevice(first, "\\\\.\\Global\\MrxCiCon0x0", &unknown));

    CWireWriter close = Request(static_cast<uint16_t>(Op::CloseHandle));
    close.U64(connection);
    std::vector<uint8_t> reply;
    // Closing another connection's handle is refused with error 6 and zero regions to unmap, and
    // the channel stays open.
    ASSERT_EQ(sim::CMachine::Verdict::Reply, Send(second, close, &reply));
    CWireReader foreign(reply);
    EXPECT_EQ(6u, foreign.U32());
    EXPECT_EQ(0u, foreign.U32());
    EXPECT_EQ(1u, m_pMachine->OpenChannels());

    // The connection going takes its handles and its channel with it.
    m_pMachine->Disconnect(first);
    EXPECT_EQ(0u, m_pMachine->OpenChannels());
    // The chif directory under the state holds the channel's region files, and disconnecting
    // empties it.
    EXPECT_TRUE(fs::is_empty(m_State / "chif"));
    // The handle went with its connection, so now even the connection that opened it gets error 6.
    ASSERT_EQ(sim::CMachine::Verdict::Reply, Send(first, close, &reply));
    EXPECT_EQ(6u, CWireReader(reply).U32());
}

TEST_F(WireTest, ClosingTheConnectionHandleNamesTheRegionToUnmap) {
    uint64_t connection = m_pMachine->Connect();
    uint64_t control = 0, channel = 0;
    ASSERT_EQ(0u, OpenDevice(connection, "\\\\.\\Global\\MrxCiAO0", &control));
    ASSERT_EQ(0u, OpenChannel(connection, control));
    ASSERT_EQ(0u, OpenDevice(connection, "\\\\.\\Global\\MrxCiCon0", &channel));
    // Exactly one region file exists while the channel is open, and the close reply must name its
    // path.
    std::vector<fs::path> regions(fs::directory_iterator(m_State / "chif"), fs::directory_iterator());
    ASSERT_EQ(1u, regions.size());

    CWireWriter close = Request(static_cast<uint16_t>(Op::CloseHandle));
    close.U64(channel);
    std::vector<uint8_t> reply;
    // The reply is error 0, then a count of regions, then each region's path as text; the file is
    // already deleted by the time the reply comes back.
    ASSERT_EQ(sim::CMachine::Verdict::Reply, Send(connection, close, &reply));
    CWireReader reader(reply);
    EXPECT_EQ(0u, reader.U32());
    ASSERT_EQ(1u, reader.U32());
    EXPECT_EQ(regions[0].string(), reader.Text());
    EXPECT_FALSE(fs::exists(regions[0]));
}

TEST_F(WireTest, AdministrationRequests) {
    uint64_t connection = m_pMachine->Connect();
    // SetFault takes a fault name and its value as two texts; success is a zero error and adds one
    // entry to errorCodes.
    CWireWriter set = Request(static_cast<uint16_t>(sim::AdminOp::SetFault));
    set.Text("errorCodes");
    set.Text("0x8C:1:2");
    std::vector<uint8_t> reply;
    ASSERT_EQ(sim::CMachine::Verdict::Reply, Send(connection, set, &reply));
    EXPECT_EQ(0u, CWireReader(reply).U32());
    ASSERT_EQ(1u, m_pMachine->Faults().errorCodes.size());

    // A fault the machine rejects gets a nonzero error and a message that quotes the name it was
    // given.
    CWireWriter bad = Request(static_cast<uint16_t>(sim::AdminOp::SetFault));
    bad.Text("runt");
    bad.Text("lots");
    ASSERT_EQ(sim::CMachine::Verdict::Reply, Send(connection, bad, &reply));
    CWireReader refused(reply);
    EXPECT_NE(0u, refused.U32());
    EXPECT_NE(std::string::npos, refused.Text().find("runt"));

    ASSERT_EQ(sim::CMachine::Verdict::Reply,
              Send(connection, Request(static_cast<uint16_t>(sim::AdminOp::Status)), &reply));
    nlohmann::json status;
    std::string error;
    // Status replies with JSON text that reflects both the fault just set and the driver profile
    // from SetUp.
    ASSERT_TRUE(sim::ParseJson(CWireReader(reply).Text(), &status, &error));
    EXPECT_EQ(1, status["faults"]["errorCodes"].size());
    EXPECT_EQ(1, status["channelDriver"]["generation"]);
    EXPECT_TRUE(status["channelDriver"]["loaded"].get<bool>());

    ASSERT_EQ(sim::CMachine::Verdict::Reply,
              Send(connection, Request(static_cast<uint16_t>(sim::AdminOp::ClearFaults)), &reply));
    EXPECT_TRUE(m_pMachine->Faults().errorCodes.empty());

    // Stopping needs a server that can stop.
    ASSERT_EQ(sim::CMachine::Verdict::Reply,
              Send(connection, Request(static_cast<uint16_t>(sim::AdminOp::Stop)), &reply));
    // Without a stop handler, Stop is answered with error 50 and the machine goes on serving.
    EXPECT_EQ(50u, CWireReader(reply).U32());
    bool stopped = false;
    m_pMachine->SetStopHandler([&stopped] { stopped = true; });
    // With a handler, Stop yields ReplyThenStop but doesn't call the handler itself; only
    // RequestStop does.
    EXPECT_EQ(sim::CMachine::Verdict::ReplyThenStop,
              Send(connection, Request(static_cast<uint16_t>(sim::AdminOp::Stop)), &reply));
    EXPECT_FALSE(stopped);
    m_pMachine->RequestStop();
    EXPECT_TRUE(stopped);
    m_pMachine->Stop();
    // Once stopped, the machine drops even a Ping.
    EXPECT_EQ(sim::CMachine::Verdict::Drop, Send(connection, Request(static_cast<uint16_t>(Op::Ping)), &reply));
}

TEST_F(WireTest, AnOversizedFrameEndsTheConnection) {
    os::CLocalSocket serverEnd, client;
    // Unlike the tests above, this one runs ServeConnection over a socket pair, so it covers the
    // frame layer: a 32-bit length, then the request.
    ASSERT_TRUE(os::CreateSocketPair(&serverEnd, &client));
    std::thread serving([this](os::CLocalSocket socket) { sim::ServeConnection(m_pMachine.get(), std::move(socket)); },
                        std::move(serverEnd));
    // The Ping frame: a 4-byte length of 2, low byte first, then the 16-bit Ping code.
    uint8_t ping[] = {2, 0, 0, 0, static_cast<uint8_t>(Op::Ping), 0};
    ASSERT_TRUE(client.SendAll(ping, sizeof ping));
    // Prefilled with 0xFF so that reading all zeros proves the server sent a zero-length reply
    // frame, matching Ping's empty body.
    uint8_t length[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_TRUE(client.ReceiveAll(length, 4));
    EXPECT_EQ(0, length[0] | length[1] | length[2] | length[3]);

    uint32_t huge = os::simwire::MAX_FRAME + 1;
    // One past MAX_FRAME, sent in host byte order; the server closes the socket instead of
    // replying, so the one-byte receive fails.
    ASSERT_TRUE(client.SendAll(&huge, 4));
    uint8_t byte = 0;
    EXPECT_FALSE(client.ReceiveAll(&byte, 1));
    // ServeConnection returns once the connection is closed, so this join doesn't hang.
    serving.join();
}

}  // namespace

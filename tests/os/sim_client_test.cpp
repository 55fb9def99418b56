// The POSIX port as a client of the simulated server, against a scripted
// server in the same process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_sim_server.h"
#include "os/clock.h"
#include "abi/channel_driver.h"
#include "os/device.h"
#include "os/file.h"
#include "os/plug_and_play.h"
#include "os/process.h"
#include "os/services.h"
#include "os/simulator.h"
#include "os_test_support.h"

namespace {

using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using os::simwire::Fixup;
using Op = os::simwire::Op;

// The cancel limit given to each overlapped open: how long a cancelled request may stay pending
// before the device counts as wedged. Polled every 10 ms, it allows 500 / 10 + 1 = 51 cancel
// requests.
constexpr uint32_t CANCEL_LIMIT = 500;

// Reply to the open requests: the error word, then the 64-bit handle.
CWireWriter ErrorAndHandle(uint32_t error, uint64_t handle) {
    CWireWriter reply;
    reply.U32(error);
    reply.U64(handle);
    return reply;
}

// A reply that carries only the error word.
CWireWriter ErrorOnly(uint32_t error) {
    CWireWriter reply;
    reply.U32(error);
    return reply;
}

// Close reply: the error word, a count, then that many region paths for the client to unmap.
CWireWriter CloseReply(const std::vector<std::string>& unmap = {}) {
    CWireWriter reply;
    reply.U32(0);
    reply.U32(static_cast<uint32_t>(unmap.size()));
    for (const std::string& path : unmap) reply.Text(path);
    return reply;
}

// A pending reply the given number of times, then the final one.
CFakeSimServer::Handler PendingThen(int pendingCount, std::function<CWireWriter()> final,
                                    std::function<CWireWriter()> pending) {
    // The counter is shared by every copy of the handler, so the count survives copies into the
    // server. With pendingCount 4, calls 0 to 3 get the pending reply, and call 4 and every later
    // one get the final reply.
    auto asked = std::make_shared<int>(0);
    return [=](CWireReader&) { return (*asked)++ < pendingCount ? pending().Data() : final().Data(); };
}

// Read reply: the error word, a pending flag byte, then the data.
CWireWriter ReadReply(uint32_t error, bool pending, const std::string& data) {
    CWireWriter reply;
    reply.U32(error);
    reply.U8(pending ? 1 : 0);
    reply.Bytes(data.data(), static_cast<uint32_t>(data.size()));
    return reply;
}

// Write reply: the error word, the pending flag, the count written, then the packets that arrived
// with the write, each as a byte string.
CWireWriter WriteReply(uint32_t error, bool pending, uint32_t count, const std::vector<std::string>& arrived = {}) {
    CWireWriter reply;
    reply.U32(error);
    reply.U8(pending ? 1 : 0);
    reply.U32(count);
    reply.U32(static_cast<uint32_t>(arrived.size()));
    for (const std::string& packet : arrived) reply.Bytes(packet.data(), static_cast<uint32_t>(packet.size()));
    return reply;
}

// Wait reply: the error word and a signalled flag.
CWireWriter WaitReply(uint32_t error, bool signalled) {
    CWireWriter reply;
    reply.U32(error);
    reply.U8(signalled ? 1 : 0);
    return reply;
}

// A scratch directory under the temporary directory: socket paths must stay
// short.
class CTempDirectory {
public:
    CTempDirectory() {
        std::random_device random;
        std::string name = "kestrel-port-" + std::to_string(random()) + std::to_string(random());
        std::filesystem::path path = std::filesystem::temp_directory_path() / name;
        std::error_code error;
        // If the directory cannot be made, m_Path stays empty; tests check that before using it.
        if (std::filesystem::create_directories(path, error)) m_Path = path.string();
    }
    ~CTempDirectory() {
        std::error_code ignored;
        // Removes the directory only when it was created here.
        if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }
    std::string Native(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Linux only: this process's memory map lists each mapped file by path, so a mapped region file
// shows up in it.
bool IsMapped(const std::string& path) { return ReadFile("/proc/self/maps").find(path) != std::string::npos; }

class SimClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // On the virtual clock, the port's 10 ms polls add exactly 10 ms each, so the elapsed
        // times below are exact.
        os::SetClock(&m_Clock);
        os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, nullptr);
        os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr);
        // An empty socket clears any connection a previous test handed over, so each test starts
        // with no server.
        os::UseSimulatorConnection(os::CLocalSocket(), std::string());
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the server first, then the handed-over connection, then the
        // clock.
        m_pServer.reset();
        os::UseSimulatorConnection(os::CLocalSocket(), std::string());
        os::SetClock(nullptr);
    }

    // A fresh scripted server for the port; the previous one goes first, as
    // its end cuts the port's connection.
    CFakeSimServer& Serve(const std::string& stateDirectory = std::string()) {
        m_pServer.reset();
        m_pServer = std::make_unique<CFakeSimServer>(stateDirectory);
        EXPECT_TRUE(m_pServer->Ready());
        return *m_pServer;
    }

    // A server whose one device opens as the handle given and closes.
    CFakeSimServer& ServeDevice(uint64_t handle) {
        CFakeSimServer& server = Serve();
        server.Reply(Op::OpenDevice, ErrorAndHandle(0, handle));
        server.Reply(Op::CloseHandle, CloseReply());
        return server;
    }

    // Unsigned subtraction stays right across a wrap of the tick count.
    uint32_t Elapsed(uint32_t start) { return m_Clock.GetTickCount() - start; }

    os::CVirtualClock m_Clock;
    std::unique_ptr<CFakeSimServer> m_pServer;
};

TEST_F(SimClientTest, WithoutServerTheMachineHasNothing) {
    CTempDirectory empty;  // a state directory where nobody listens
    // Both with no KESTREL_SIM and with a state directory where nothing listens, the port acts as
    // a machine with nothing installed. Opens find no file, the device list is empty, the manager
    // opens but the service does not exist, driver updates find no device, and the version falls
    // back to 0x0A00.
    for (const char* environment : {static_cast<const char*>(nullptr), empty.Path().c_str()}) {
        SCOPED_TRACE(environment != nullptr ? environment : "no KESTREL_SIM");
        os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, environment);

        os::CDevice device;
        EXPECT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF"), os::WIN_ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(device.IsOpen());
        os::COverlappedDevice overlapped;
        EXPECT_EQ(overlapped.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), os::WIN_ERROR_FILE_NOT_FOUND);
        os::CNamedEvent event;
        EXPECT_EQ(event.Open(L"Global\\MrxCiReceive0"), os::WIN_ERROR_FILE_NOT_FOUND);

        os::CDeviceList list;
        EXPECT_EQ(list.Open(L"PCI"), 0u);
        EXPECT_FALSE(list.Exists(0));

        os::CServiceHandle manager;
        ASSERT_EQ(manager.OpenManager(), 0u);
        os::CServiceHandle service;
        EXPECT_EQ(service.OpenService(manager, L"MrxCiDrv"), os::WIN_ERROR_SERVICE_DOES_NOT_EXIST);

        bool reboot = true;
        EXPECT_EQ(os::UpdateDriverForPlugAndPlayDevices(L"PCI\\VEN_1F5A", L"C:\\x.inf", 0, &reboot),
                  os::WIN_ERROR_NO_SUCH_DEVINST);
        EXPECT_FALSE(reboot);
        EXPECT_EQ(os::GetWindowsVersion(), 0x0A00u);
        uint32_t parent = 0;
        EXPECT_FALSE(os::GetParentDeviceNode(L"PCI\\VEN_1F5A\\1", &parent));
    }
}

TEST_F(SimClientTest, OpenSendsTheNameAsGivenAndCloseReleasesTheHandle) {
    CFakeSimServer& server = ServeDevice(41);
    {
        os::COverlappedDevice device;
        ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);
        EXPECT_TRUE(device.IsOpen());
    }
    std::vector<CFakeSimServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Exactly the open and the close went out. The name travels unchanged, the overlapped flag is
    // 1, nothing follows it, and the close names the handle 41 that the open returned.
    CWireReader open(requests[0].body);
    EXPECT_EQ(open.Text(), "\\\\.\\Global\\ORLACHIF");
    EXPECT_EQ(open.U8(), 1);  // overlapped
    EXPECT_TRUE(open.AtEnd());
    EXPECT_EQ(requests[1].op, Op::CloseHandle);
    CWireReader close(requests[1].body);
    EXPECT_EQ(close.U64(), 41u);

    // The server's refusal is the open's result.
    server.Reply(Op::OpenDevice, ErrorAndHandle(5, 0));
    os::CDevice refused;
    EXPECT_EQ(refused.Open(L"\\\\.\\Global\\MrxCiAO0"), 5u);
    EXPECT_FALSE(refused.IsOpen());
}

TEST_F(SimClientTest, ReadAsksAgainEveryTenMillisecondsUntilDataArrives) {
    for (uint32_t limit : {100u, os::WIN_INFINITE}) {
        SCOPED_TRACE(limit);
        CFakeSimServer& server = ServeDevice(3);
        // Without a limit the wait goes on far past any time-out.
        int pendingCount = limit == os::WIN_INFINITE ? 700 : 4;
        server.On(Op::Read, PendingThen(
                                pendingCount, [] { return ReadReply(0, false, "answer"); },
                                [] { return ReadReply(0, true, ""); }));
        os::COverlappedDevice device;
        ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);

        char buffer[16] = {};
        uint32_t transferred = 99;
        uint32_t start = m_Clock.GetTickCount();
        EXPECT_EQ(device.Read(buffer, sizeof buffer, limit, &transferred), 0u);
        EXPECT_EQ(transferred, 6u);
        EXPECT_EQ(std::string(buffer, transferred), "answer");
        // Each pending answer costs one 10 ms poll. Four of them take 40 ms and 5 reads in all;
        // 700 take 7000 ms and 701 reads.
        EXPECT_EQ(Elapsed(start), static_cast<uint32_t>(pendingCount) * 10);
        EXPECT_EQ(server.Count(Op::Read), static_cast<size_t>(pendingCount) + 1);
        // The data arrived, so nothing is cancelled.
        EXPECT_EQ(server.Count(Op::Cancel), 0u);
    }
}

TEST_F(SimClientTest, ReadReportsTheServersErrorWithThePartialData) {
    CFakeSimServer& server = ServeDevice(3);
    server.Reply(Op::Read, ReadReply(os::WIN_ERROR_MORE_DATA, false, "abcd"));
    os::COverlappedDevice device;
    ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);
    char buffer[4];
    uint32_t transferred = 0;
    // Even a zero limit makes one request. The server's more-data error comes back together with
    // the four bytes it sent.
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 0, &transferred), os::WIN_ERROR_MORE_DATA);
    EXPECT_EQ(transferred, 4u);
    std::vector<CFakeSimServer::Request> requests = server.Requests();
    CWireReader request(requests.back().body);
    EXPECT_EQ(request.U64(), 3u);
    // The request carries the handle 3 and the buffer's capacity.
    EXPECT_EQ(request.U32(), 4u);  // the capacity travels
}

// A request that stays pending is cancelled at its limit; a control is
// asked again like a transfer. The driver may hold the cancelled request a
// while: it is asked about again, up to the cancel limit. One it keeps even
// then wedges the device: every later request fails at once without asking
// the server; otherwise the device is usable again at once.
TEST_F(SimClientTest, PendingRequestsAreCancelledAtTheLimit) {
    enum class Kind { Read, Write, Control };
    const uint32_t stillPending = os::simwire::STILL_PENDING;
    const int kept = -1;  // the driver never lets go
    struct Case {
        const char* name;
        Kind kind;
        uint32_t limit;
        size_t asked;        // requests before the cancel
        int pendingCancels;  // cancels answered "still pending"
    };
    // Requests before the cancel: one at once, then one for each 10 ms until the limit. So 100 ms
    // gives 11, 30 s gives 3001, and 25 ms gives 4, because the last wait is cut to 5 ms.
    const Case cases[] = {
        {"read, no time", Kind::Read, 0, 1, 0},         {"read, 100 ms", Kind::Read, 100, 11, 0},
        {"read, 25 ms", Kind::Read, 25, 4, 0},  // 10, 10, then the last 5
        {"write, 30 s", Kind::Write, 30000, 3001, 0},   {"write, no time", Kind::Write, 0, 1, 0},
        {"control, 100 ms", Kind::Control, 100, 11, 0}, {"read let go after three asks", Kind::Read, 100, 11, 3},
        {"read kept", Kind::Read, 100, 11, kept},       {"control kept", Kind::Control, 100, 11, kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSimServer& server = ServeDevice(9);
        // Every transfer stays pending. A pending control is the STILL_PENDING error with empty
        // output and a zero count.
        server.Reply(Op::Read, ReadReply(0, true, ""));
        server.Reply(Op::Write, WriteReply(0, true, 0));
        CWireWriter pendingControl = ErrorOnly(stillPending);
        pendingControl.Bytes(nullptr, 0);
        pendingControl.U32(0);
        server.Reply(Op::Control, pendingControl);
        // Cancels answer still pending the given number of times. Kept uses a count that no test
        // reaches, so the driver never lets go.
        server.On(Op::Cancel, PendingThen(
                                  c.pendingCancels == kept ? 1000000 : c.pendingCancels, [] { return ErrorOnly(0); },
                                  [stillPending] { return ErrorOnly(stillPending); }));
        os::COverlappedDevice device;
        ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);

        uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t transferred = 99;
        auto run = [&](Kind kind) {
            switch (kind) {
                case Kind::Read:
                    return device.Read(buffer, sizeof buffer, c.limit, &transferred);
                case Kind::Write:
                    return device.Write(buffer, sizeof buffer, c.limit, &transferred);
                case Kind::Control:
                    break;
            }
            return device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, buffer, sizeof buffer, c.limit, &transferred);
        };
        const uint32_t start = m_Clock.GetTickCount();
        // A kept request leaves the device with incomplete I/O, while otherwise the request is
        // aborted; either way no bytes are reported.
        EXPECT_EQ(run(c.kind),
                  c.pendingCancels == kept ? os::WIN_ERROR_IO_INCOMPLETE : os::WIN_ERROR_OPERATION_ABORTED);
        EXPECT_EQ(transferred, 0u);
        // The elapsed time is the limit plus one 10 ms poll for each pending cancel, or the whole
        // cancel limit when the request is kept. The three-asks case takes 100 + 3 × 10 = 130 ms.
        EXPECT_EQ(Elapsed(start),
                  c.limit + (c.pendingCancels == kept ? CANCEL_LIMIT : static_cast<uint32_t>(c.pendingCancels) * 10));
        const Op op = c.kind == Kind::Read ? Op::Read : c.kind == Kind::Write ? Op::Write : Op::Control;
        EXPECT_EQ(server.Count(op), c.asked);
        // Cancels sent: one plus one for each still-pending answer, so 4 for three pending
        // answers, or 51 when kept.
        EXPECT_EQ(server.Count(Op::Cancel),
                  c.pendingCancels == kept ? CANCEL_LIMIT / 10 + 1 : static_cast<size_t>(c.pendingCancels) + 1);
        std::vector<CFakeSimServer::Request> requests = server.Requests();
        ASSERT_EQ(requests.back().op, Op::Cancel);
        CWireReader cancel(requests.back().body);
        EXPECT_EQ(cancel.U64(), 9u);

        // A write that completes at once, used below to show the device works again.
        server.Reply(Op::Write, WriteReply(0, false, 8));
        if (c.pendingCancels == kept) {
            // A wedged device fails every kind of request at once and sends nothing more, as the
            // unchanged request count shows.
            for (Kind kind : {Kind::Read, Kind::Write, Kind::Control})
                EXPECT_EQ(run(kind), os::WIN_ERROR_IO_INCOMPLETE);
            EXPECT_EQ(server.Requests().size(), requests.size());
            continue;
        }
        EXPECT_EQ(device.Write(buffer, sizeof buffer, 0, &transferred), 0u);
        EXPECT_EQ(transferred, 8u);
    }
}

TEST_F(SimClientTest, WriteSendsThePacketEachTimeItAsks) {
    CFakeSimServer& server = ServeDevice(9);
    server.On(Op::Write, PendingThen(
                             2, [] { return WriteReply(0, false, 5); }, [] { return WriteReply(0, true, 0); }));
    os::COverlappedDevice device;
    ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);
    uint32_t written = 0;
    EXPECT_EQ(device.Write("hello", 5, 30000, &written), 0u);
    EXPECT_EQ(written, 5u);
    // Each ask sends the handle and all five bytes again, so the server never needs to remember an
    // earlier attempt.
    for (const CFakeSimServer::Request& request : server.Requests()) {
        if (request.op != Op::Write) continue;
        CWireReader reader(request.body);
        EXPECT_EQ(reader.U64(), 9u);
        std::vector<uint8_t> data = reader.Bytes();
        EXPECT_EQ(std::string(data.begin(), data.end()), "hello");
    }
}

TEST_F(SimClientTest, PacketsHandedOverWithAWriteServeTheNextReads) {
    CFakeSimServer& server = ServeDevice(9);
    // The packets arriving with this write are queued on the device, and the next reads take them
    // from there.
    server.Reply(Op::Write, WriteReply(0, false, 5, {"first", "second packet"}));
    server.Reply(Op::Read, ReadReply(0, false, "third"));
    os::COverlappedDevice device;
    ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);
    uint32_t count = 0;
    ASSERT_EQ(device.Write("hello", 5, 30000, &count), 0u);

    char buffer[16] = {};
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 0, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "first");
    // A short buffer gets the start of the packet; the rest is gone with it.
    EXPECT_EQ(device.Read(buffer, 6, 0, &count), os::WIN_ERROR_MORE_DATA);
    EXPECT_EQ(std::string(buffer, count), "second");
    // Both queued packets were served without asking the server.
    EXPECT_EQ(server.Count(Op::Read), 0u);
    EXPECT_EQ(device.Read(buffer, sizeof buffer, 0, &count), 0u);
    EXPECT_EQ(std::string(buffer, count), "third");
    // Only once the queue is empty does a read go to the server.
    EXPECT_EQ(server.Count(Op::Read), 1u);
}

TEST_F(SimClientTest, EventWaitPollsOnThePortClock) {
    struct Case {
        const char* name;
        int unsignalledPolls;  // -1: never signalled
        uint32_t waitError;
        uint32_t limit;
        uint32_t result;
        uint32_t elapsed;
    };
    // Each unsignalled poll costs 10 ms: three take 30 ms and fifty take 500 ms. A time-out ends
    // exactly at the limit, 45 ms, and a zero limit ends at once. A server error ends the wait at
    // once with that error.
    const Case cases[] = {
        {"signalled at once", 0, 0, 0, 0, 0},
        {"signalled later", 3, 0, 1000, 0, 30},
        {"signalled, no limit", 50, 0, os::WIN_INFINITE, 0, 500},
        {"times out", -1, 0, 45, os::WIN_ERROR_WAIT_TIMEOUT, 45},
        {"no time to wait", -1, 0, 0, os::WIN_ERROR_WAIT_TIMEOUT, 0},
        {"server error", -1, 6, 1000, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSimServer& server = Serve();
        server.Reply(Op::OpenEvent, ErrorAndHandle(0, 12));
        server.Reply(Op::CloseHandle, CloseReply());
        // -1 becomes a count that no test reaches.
        int polls = c.unsignalledPolls < 0 ? 1 << 30 : c.unsignalledPolls;
        uint32_t waitError = c.waitError;
        server.On(Op::WaitEvent,
                  PendingThen(
                      polls, [] { return WaitReply(0, true); }, [waitError] { return WaitReply(waitError, false); }));
        os::CNamedEvent event;
        ASSERT_EQ(event.Open(L"Global\\MrxCiReceive3"), 0u);
        std::vector<CFakeSimServer::Request> requests = server.Requests();
        // The event open sends the name alone.
        CWireReader open(requests[0].body);
        EXPECT_EQ(open.Text(), "Global\\MrxCiReceive3");
        EXPECT_TRUE(open.AtEnd());

        uint32_t start = m_Clock.GetTickCount();
        EXPECT_EQ(event.Wait(c.limit), c.result);
        EXPECT_EQ(Elapsed(start), c.elapsed);
        // A wait never sends a cancel.
        EXPECT_EQ(server.Count(Op::Cancel), 0u);
    }
}

TEST_F(SimClientTest, ControlPlacesAddressesOfTheSharedRegionInTheOutput) {
    CTempDirectory state;
    ASSERT_FALSE(state.Path().empty());
    std::string region = state.Native("channel-0.mem");
    std::string bytes(4096, '\0');
    // Varied bytes in the region file let the test confirm that the mapping shows the file's
    // contents.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(region, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    CFakeSimServer& server = Serve();
    server.Reply(Op::OpenDevice, ErrorAndHandle(0, 5));
    // Copies the low byte of the code, the first input byte and the capacity into the output, so
    // the test can check what the client sent.
    server.On(Op::Control, [region](CWireReader& request) {
        request.U64();
        uint32_t code = request.U32();
        std::vector<uint8_t> in = request.Bytes();
        uint32_t capacity = request.U32();
        CWireWriter reply;
        reply.U32(0);
        std::vector<uint8_t> out(64, 0xEE);
        out[0] = static_cast<uint8_t>(code);
        out[1] = in.empty() ? 0 : in[0];
        out[2] = static_cast<uint8_t>(capacity);
        reply.Bytes(out.data(), static_cast<uint32_t>(out.size()));
        // The last fixup does not fit the 64 bytes returned.
        const Fixup fixups[] = {{8, region, 4096, 100}, {16, region, 4096, 0}, {60, region, 4096, 8}};
        reply.U32(3);
        for (const Fixup& fixup : fixups) reply.Fix(fixup);
        return reply.Data();
    });
    // The close names the region, so the client unmaps it then.
    server.Reply(Op::CloseHandle, CloseReply({region}));

    os::CDevice device;
    ASSERT_EQ(device.Open(L"\\\\.\\Global\\MrxCiAO0"), 0u);
    uint8_t in[4] = {0x42, 0, 0, 0};
    uint8_t out[80];
    std::memset(out, 0x11, sizeof out);
    uint32_t returned = 0;
    // The output buffer holds 80 bytes and the reply fills 64 of them.
    ASSERT_EQ(device.Control(CHIF_SHM_IOCTL_OPEN_CHANNEL, in, sizeof in, out, sizeof out, &returned), 0u);
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(out[0], 0x00);  // low byte of the code
    EXPECT_EQ(out[1], 0x42);
    // The capacity of 80 reached the server.
    EXPECT_EQ(out[2], 80);
    EXPECT_EQ(out[64], 0x11);  // past what was returned: untouched
    EXPECT_EQ(out[60], 0xEE);  // a fixup that does not fit is not written

    uint64_t placed = 0;
    uint64_t base = 0;
    std::memcpy(&placed, out + 8, 8);
    std::memcpy(&base, out + 16, 8);
    ASSERT_NE(base, 0u);
    EXPECT_EQ(placed, base + 100);
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base));
    // The mapping shows the file's bytes.
    EXPECT_EQ(std::memcmp(memory, bytes.data(), bytes.size()), 0);
    // Shared with the file: what this process writes, the server sees.
    reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(placed))[0] = 0x5A;
    EXPECT_EQ(static_cast<uint8_t>(ReadFile(region)[100]), 0x5A);

    // A second channel record points into the same mapping.
    uint8_t again[80];
    ASSERT_EQ(device.Control(CHIF_SHM_IOCTL_OPEN_CHANNEL, in, sizeof in, again, sizeof again, &returned), 0u);
    // The second record holds the same two addresses, so both records share one mapping.
    EXPECT_EQ(std::memcmp(again + 8, out + 8, 16), 0);

    EXPECT_TRUE(IsMapped(region));
    device.Close();
    // Closing the device unmaps the region named in the close reply.
    EXPECT_FALSE(IsMapped(region));
}

TEST_F(SimClientTest, ARegionFileSmallerThanAnnouncedIsNotMapped) {
    CTempDirectory state;
    std::string region = state.Native("short.mem");
    std::ofstream(region, std::ios::binary) << "tiny";
    CFakeSimServer& server = ServeDevice(5);
    CWireWriter reply;
    reply.U32(0);
    uint8_t out[16] = {};
    reply.Bytes(out, sizeof out);
    reply.U32(1);
    // The address entry announces 4096 bytes, but the file holds four.
    reply.Fix({0, region, 4096, 0});
    server.Reply(Op::Control, reply);

    os::CDevice device;
    ASSERT_EQ(device.Open(L"\\\\.\\Global\\MrxCiAO0"), 0u);
    uint8_t record[16];
    uint32_t returned = 7;
    // The control fails, reports nothing returned and leaves nothing mapped.
    EXPECT_NE(device.Control(1, nullptr, 0, record, sizeof record, &returned), 0u);
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(IsMapped(region));
}

// A reply that does not match its request is a lost server: the call fails
// with 31, the connection is dropped, and its handles are no longer valid.
TEST_F(SimClientTest, GarbledRepliesDropTheConnection) {
    struct Case {
        const char* name;
        std::function<void(CFakeSimServer&)> script;
        std::function<uint32_t(os::COverlappedDevice&)> call;
    };
    auto read = [](os::COverlappedDevice& device) {
        uint8_t buffer[4];
        uint32_t count = 0;
        return device.Read(buffer, sizeof buffer, 0, &count);
    };
    auto control = [](os::COverlappedDevice& device) {
        uint8_t out[16];
        uint32_t returned = 0;
        return device.Control(CHIF_IOCTL_DRIVER_INFO, nullptr, 0, out, sizeof out, 0, &returned);
    };
    auto openOther = [](os::COverlappedDevice&) {
        os::CDevice other;
        return other.Open(L"\\\\.\\Global\\MrxCiAO0");
    };
    // Each reply breaks the wire format in another way. There are too few fields, a byte left
    // over, data beyond the 4-byte buffer, and no fields at all. There is a frame length over
    // MAX_FRAME, and output longer than the 16-byte buffer. An address sits at offset 4096 of a
    // 4096-byte region. A count of two has only one entry behind it.
    const Case cases[] = {
        {"reply too short", [](CFakeSimServer& s) { s.Reply(Op::Read, ErrorOnly(0)); }, read},
        {"bytes left over",
         [](CFakeSimServer& s) {
             CWireWriter reply = ReadReply(0, false, "ab");
             reply.U8(0);
             s.Reply(Op::Read, reply);
         },
         read},
        {"more data than asked for", [](CFakeSimServer& s) { s.Reply(Op::Read, ReadReply(0, false, "too long")); },
         read},
        {"no reply fields", [](CFakeSimServer& s) { s.Reply(Op::OpenDevice, CWireWriter()); }, openOther},
        {"frame beyond the limit",
         [](CFakeSimServer& s) {
             s.AnnounceLength(os::simwire::MAX_FRAME + 1);
             s.Reply(Op::Read, ReadReply(0, false, ""));
         },
         read},
        {"output beyond its buffer",
         [](CFakeSimServer& s) {
             CWireWriter reply;
             reply.U32(0);
             std::vector<uint8_t> out(17, 0);
             reply.Bytes(out.data(), 17);
             reply.U32(0);
             s.Reply(Op::Control, reply);
         },
         control},
        {"address outside its region",
         [](CFakeSimServer& s) {
             CWireWriter reply;
             reply.U32(0);
             uint8_t out[16] = {};
             reply.Bytes(out, sizeof out);
             reply.U32(1);
             reply.Fix({0, "/nonexistent/region.mem", 4096, 4096});
             s.Reply(Op::Control, reply);
         },
         control},
        {"fixup list cut short",
         [](CFakeSimServer& s) {
             CWireWriter reply;
             reply.U32(0);
             reply.Bytes(nullptr, 0);
             reply.U32(2);
             reply.Fix({0, "/nonexistent/region.mem", 4096, 0});
             s.Reply(Op::Control, reply);
         },
         control},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSimServer& server = ServeDevice(1);
        os::COverlappedDevice device;
        ASSERT_EQ(device.Open(L"\\\\.\\Global\\ORLACHIF", CANCEL_LIMIT), 0u);
        c.script(server);
        // Every case fails as a general failure.
        EXPECT_EQ(c.call(device), os::WIN_ERROR_GEN_FAILURE);
        // The handle belonged to the dropped connection.
        EXPECT_EQ(read(device), os::WIN_ERROR_INVALID_HANDLE);
        // With the handed-over connection gone there is no server at all.
        os::CDevice later;
        EXPECT_EQ(later.Open(L"\\\\.\\Global\\ORLACHIF"), os::WIN_ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(SimClientTest, DeviceListAndRemovalAddressDevicesByInstanceId) {
    CFakeSimServer& server = Serve();
    const std::string present = "PCI\\VEN_1F5B&DEV_2D3E&SUBSYS_01311F5B&REV_02\\4&2B8E0F2&0&00E0";
    // List reply: the error word, the count, then a readable flag and the instance id for each
    // device.
    CWireWriter list;
    list.U32(0);
    list.U32(3);
    list.U8(1);
    list.Text("PCI\\VEN_8086&DEV_1234\\3&1");
    list.U8(0);  // the machine will not tell this id
    list.Text("PCI\\VEN_8086&DEV_9999\\3&2");
    list.U8(1);
    list.Text(present);
    server.Reply(Op::ListDevices, list);
    server.On(Op::DeviceService, [](CWireReader& request) {
        CWireWriter reply;
        reply.U32(0);
        reply.Text(request.Text().find("1F5B") != std::string::npos ? "MrxCiDrv" : "");
        return reply.Data();
    });
    CWireWriter inf;
    inf.U32(0);
    inf.Text("oem7.inf");
    server.Reply(Op::DeviceInfPath, inf);
    CWireWriter removed;
    removed.U32(0);
    removed.U8(1);
    server.Reply(Op::RemoveDevice, removed);

    os::CDeviceList devices;
    ASSERT_EQ(devices.Open(L"PCI"), 0u);
    std::vector<CFakeSimServer::Request> listed = server.Requests();
    CWireReader listRequest(listed[0].body);
    EXPECT_EQ(listRequest.Text(), "PCI");
    // Three devices were listed, so indices 0 to 2 exist.
    EXPECT_TRUE(devices.Exists(2));
    EXPECT_FALSE(devices.Exists(3));

    std::wstring id;
    EXPECT_EQ(devices.GetInstanceId(0, 200, &id), 0u);
    EXPECT_EQ(id, L"PCI\\VEN_8086&DEV_1234\\3&1");
    // The id the machine will not tell fails, and the output comes back empty.
    EXPECT_NE(devices.GetInstanceId(1, 200, &id), 0u);
    EXPECT_TRUE(id.empty());
    // The id and its terminator must fit.
    EXPECT_EQ(devices.GetInstanceId(2, static_cast<uint32_t>(present.size()), &id), os::WIN_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(devices.GetInstanceId(2, static_cast<uint32_t>(present.size() + 1), &id), 0u);
    EXPECT_EQ(id, std::wstring(present.begin(), present.end()));

    std::wstring service;
    EXPECT_EQ(devices.GetServiceName(2, 520, &service), 0u);
    EXPECT_EQ(service, L"MrxCiDrv");
    // Here the size counts bytes: the name and terminator take 9 UTF-16 units, which is 18 bytes,
    // so 17 is too small.
    EXPECT_EQ(devices.GetServiceName(2, 17, &service), os::WIN_ERROR_INSUFFICIENT_BUFFER);  // 9 UTF-16 units
    std::wstring infPath = L"stale";
    devices.GetDriverInfPath(2, 520, &infPath);
    EXPECT_EQ(infPath, L"oem7.inf");
    // 8 is too small for oem7.inf and its terminator, so the output comes back empty rather than
    // stale.
    devices.GetDriverInfPath(2, 8, &infPath);
    EXPECT_TRUE(infPath.empty());

    bool restart = false;
    EXPECT_EQ(devices.RemoveDevice(2, &restart), 0u);
    EXPECT_TRUE(restart);
    // The unreadable id is still how the machine knows the device.
    devices.GetServiceName(1, 520, &service);
    std::vector<CFakeSimServer::Request> requests = server.Requests();
    // The removal sent the present id, and the service lookup for index 1 sent the id that the
    // listing hid.
    CWireReader removal(requests[requests.size() - 2].body);
    EXPECT_EQ(removal.Text(), present);
    CWireReader hidden(requests.back().body);
    EXPECT_EQ(hidden.Text(), "PCI\\VEN_8086&DEV_9999\\3&2");

    // A refused list is the open's error, and leaves nothing to walk.
    CWireWriter refusedList;
    refusedList.U32(8);
    refusedList.U32(0);
    server.Reply(Op::ListDevices, refusedList);
    // A refused list fails the open with the server's 8 and empties the list that was open before.
    EXPECT_EQ(devices.Open(nullptr), 8u);
    EXPECT_FALSE(devices.Exists(0));
}

TEST_F(SimClientTest, DriverInstallAndNodesGoToTheServer) {
    CFakeSimServer& server = Serve();
    server.On(Op::UpdateDriver, [](CWireReader& request) {
        std::string hardwareId = request.Text();
        std::string inf = request.Text();
        uint32_t flags = request.U32();
        CWireWriter reply;
        bool known = hardwareId == "PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A" && inf == "C:\\pkg\\MrxCiDrv.inf";
        reply.U32(known ? 0 : os::WIN_ERROR_NO_SUCH_DEVINST);
        // The reboot flag comes back only when both install flags were passed through.
        reply.U8(flags == (os::INSTALL_FLAG_FORCE | os::INSTALL_FLAG_NON_INTERACTIVE) ? 1 : 0);
        return reply.Data();
    });
    CWireWriter parent;
    parent.U32(0);
    parent.U32(1);
    server.Reply(Op::ParentNode, parent);
    server.Reply(Op::ReenumerateNode, ErrorOnly(0));
    CWireWriter uninstall;
    uninstall.U32(0);
    uninstall.U8(0);
    server.Reply(Op::UninstallOemInf, uninstall);

    bool reboot = false;
    EXPECT_EQ(os::UpdateDriverForPlugAndPlayDevices(L"PCI\\VEN_1F5A&DEV_0C1E&SUBSYS_00C41F5A", L"C:\\pkg\\MrxCiDrv.inf",
                                                    os::INSTALL_FLAG_FORCE | os::INSTALL_FLAG_NON_INTERACTIVE, &reboot),
              0u);
    EXPECT_TRUE(reboot);
    EXPECT_EQ(os::UpdateDriverForPlugAndPlayDevices(L"PCI\\VEN_0000", L"C:\\pkg\\MrxCiDrv.inf", 0, &reboot),
              os::WIN_ERROR_NO_SUCH_DEVINST);
    EXPECT_FALSE(reboot);

    uint32_t node = 0;
    EXPECT_TRUE(os::GetParentDeviceNode(L"PCI\\VEN_1F5A\\1", &node));
    EXPECT_EQ(node, 1u);
    EXPECT_TRUE(os::ReenumerateDeviceNode(node));
    // The function is missing on this machine.
    bool available = true;
    // A zero error with the flag 0 means the function is unavailable: the call fails and says so
    // through available.
    EXPECT_FALSE(os::UninstallOemInf(L"oem3.inf", &available));
    EXPECT_FALSE(available);
}

TEST_F(SimClientTest, ServicesAreAddressedByName) {
    CFakeSimServer& server = Serve();
    server.On(Op::OpenService, [](CWireReader& request) {
        return ErrorOnly(request.Text() == "MrxCiDrv" ? 0 : os::WIN_ERROR_SERVICE_DOES_NOT_EXIST).Data();
    });
    CWireWriter state;
    state.U32(0);
    state.U32(os::WIN_SERVICE_STOPPED);
    server.Reply(Op::QueryService, state);
    server.Reply(Op::DeleteService, ErrorOnly(0));

    os::CServiceHandle manager;
    os::CServiceHandle service;
    // A manager that was never opened makes the service open fail with an invalid handle.
    EXPECT_EQ(service.OpenService(manager, L"MrxCiDrv"), os::WIN_ERROR_INVALID_HANDLE);  // no manager yet
    ASSERT_EQ(manager.OpenManager(), 0u);
    EXPECT_EQ(service.OpenService(manager, L"Missing"), os::WIN_ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_FALSE(service.IsOpen());
    ASSERT_EQ(service.OpenService(manager, L"MrxCiDrv"), 0u);
    uint32_t current = 0;
    EXPECT_EQ(service.QueryState(&current), 0u);
    EXPECT_EQ(current, os::WIN_SERVICE_STOPPED);
    EXPECT_EQ(service.Delete(), 0u);
    // The manager handle cannot be deleted.
    EXPECT_EQ(manager.Delete(), os::WIN_ERROR_INVALID_HANDLE);
    // The query and the delete send the service name as their first field.
    for (const CFakeSimServer::Request& request : server.Requests()) {
        CWireReader reader(request.body);
        std::string name = reader.Text();
        if (request.op != Op::OpenService) {
            EXPECT_EQ(name, "MrxCiDrv");
        }
    }
}

TEST_F(SimClientTest, VersionAndWindowsDirectoryComeFromTheSimulatedMachine) {
    // The state directory /var/kestrel/state/ becomes C:\var\kestrel\state\windows: slashes become
    // backslashes, C: goes in front, and windows is appended.
    CFakeSimServer& server = Serve("/var/kestrel/state/");
    // A server in this process asks the port for the machine's directories
    // while it answers; that must not wait for the request in flight.
    std::wstring seenByServer;
    server.On(Op::OsVersion, [&seenByServer](CWireReader&) {
        seenByServer = os::GetSystemWindowsDirectory();
        CWireWriter version;
        version.U32(6);
        version.U32(1);
        version.U32(7601);
        return version.Data();
    });
    EXPECT_EQ(os::GetWindowsVersion(), 0x0601u);
    EXPECT_EQ(seenByServer, L"C:\\var\\kestrel\\state\\windows");

    EXPECT_EQ(os::GetSystemWindowsDirectory(), L"C:\\var\\kestrel\\state\\windows");
    std::wstring expanded;
    ASSERT_TRUE(os::ExpandEnvironmentStrings(L"%SystemRoot%\\inf\\oem1.inf", &expanded));
    EXPECT_EQ(expanded, L"C:\\var\\kestrel\\state\\windows\\inf\\oem1.inf");
    // An explicit Windows directory still wins.
    os::SetEnvironmentVariable("KESTREL_WINDIR", "D:\\Win");
    EXPECT_EQ(os::GetSystemWindowsDirectory(), L"D:\\Win");
    os::SetEnvironmentVariable("KESTREL_WINDIR", nullptr);

    // Without a handed-over connection the environment names the machine.
    os::UseSimulatorConnection(os::CLocalSocket(), "/ignored");
    os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, "/srv/sim");
    EXPECT_EQ(os::GetSystemWindowsDirectory(), L"C:\\srv\\sim\\windows");
}

// A server reached through KESTREL_SIM: connected on first use, and again
// after the connection was lost.
TEST_F(SimClientTest, ReconnectsThroughTheEnvironmentAfterALostServer) {
    CTempDirectory state;
    ASSERT_FALSE(state.Path().empty());
    os::CLocalListener listener;
    // The port connects to this socket name inside the KESTREL_SIM directory.
    ASSERT_TRUE(listener.Listen(state.Native(os::SIMULATOR_SOCKET_NAME)));
    // A second listener on a live socket is refused.
    os::CLocalListener second;
    EXPECT_FALSE(second.Listen(state.Native(os::SIMULATOR_SOCKET_NAME)));

    std::atomic<int> connections{0};  // that asked something
    std::thread serving([&] {
        uint32_t minor = 0;
        for (;;) {
            os::CLocalSocket client;
            if (!listener.Accept(&client)) return;
            uint8_t header[4];
            if (!client.ReceiveAll(header, 4)) continue;  // the refused listener's probe
            ++connections;
            // Only the first header byte is used as the length, which is enough for these short
            // requests.
            std::vector<uint8_t> body(header[0]);
            if (!client.ReceiveAll(body.data(), body.size())) continue;
            // One answer per connection, then the server "crashes".
            CWireWriter reply;
            reply.U32(6);
            // Each connection answers a higher minor version: 6.1 on the first, then 6.2 after
            // reconnecting.
            reply.U32(++minor);
            reply.U32(0);
            // The length goes first as four little-endian bytes; the 12-byte reply fits in the low
            // byte.
            uint8_t length[4] = {static_cast<uint8_t>(reply.Data().size()), 0, 0, 0};
            client.SendAll(length, 4);
            client.SendAll(reply.Data().data(), reply.Data().size());
        }
    });
    os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, state.Path().c_str());
    EXPECT_EQ(os::GetWindowsVersion(), 0x0601u);
    // The server closed after one answer, so this call finds the connection lost and reports the
    // default; the next call connects again.
    EXPECT_EQ(os::GetWindowsVersion(), 0x0A00u);  // lost: nothing to ask
    EXPECT_EQ(os::GetWindowsVersion(), 0x0602u);  // a new connection
    // The call that found the connection lost never reached a server.
    EXPECT_EQ(connections.load(), 2);

    // Shutdown ends the blocked Accept so the serving thread returns and can be joined.
    listener.Shutdown();
    serving.join();
}

TEST(LocalSocketTest, ListenerReplacesAStaleSocketButNoOtherFile) {
    CTempDirectory state;
    ASSERT_FALSE(state.Path().empty());
    std::string stale = state.Native("stale.sock");
    {
        os::CLocalListener crashed;
        ASSERT_TRUE(crashed.Listen(state.Native("live.sock")));
        // A second name for the socket outlives the listener, as the file of
        // a server that crashed would.
        std::filesystem::create_hard_link(state.Native("live.sock"), stale);
        os::CLocalListener busy;
        EXPECT_FALSE(busy.Listen(stale));  // someone still listens there
    }
    // The file is still a socket, but no one listens on it any more.
    EXPECT_TRUE(std::filesystem::is_socket(stale));
    os::CLocalListener replacing;
    // A listener may take over such a stale socket, and clients can connect to it.
    ASSERT_TRUE(replacing.Listen(stale));
    os::CLocalSocket client;
    EXPECT_TRUE(client.Connect(stale));

    std::string plain = state.Native("plain.txt");
    std::ofstream(plain) << "data";
    os::CLocalListener refused;
    // A regular file is neither replaced nor changed.
    EXPECT_FALSE(refused.Listen(plain));
    EXPECT_EQ(ReadFile(plain), "data");
}

TEST(LocalSocketTest, ShutdownEndsABlockedAccept) {
    CTempDirectory state;
    os::CLocalListener listener;
    ASSERT_TRUE(listener.Listen(state.Native("server.sock")));
    std::atomic<bool> accepted{true};
    std::thread waiting([&] {
        os::CLocalSocket client;
        accepted = listener.Accept(&client);
    });
    // Accept returns false whether Shutdown comes before the wait or during it.
    listener.Shutdown();
    waiting.join();
    EXPECT_FALSE(accepted.load());
}

TEST(LocalSocketTest, PairCarriesWholeBuffersUntilThePeerCloses) {
    os::CLocalSocket a;
    os::CLocalSocket b;
    ASSERT_TRUE(os::CreateSocketPair(&a, &b));
    std::vector<uint8_t> big(1 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    // A 1 MiB send may not finish before the receiver drains it, so it runs on its own thread.
    std::thread sending([&] { EXPECT_TRUE(a.SendAll(big.data(), big.size())); });
    std::vector<uint8_t> received(big.size());
    EXPECT_TRUE(b.ReceiveAll(received.data(), received.size()));
    sending.join();
    EXPECT_EQ(received, big);
    a.Close();
    uint8_t byte;
    // After the peer closes, a read fails rather than coming back empty.
    EXPECT_FALSE(b.ReceiveAll(&byte, 1));
    // Writing to a closed peer fails instead of raising SIGPIPE.
    EXPECT_FALSE(b.SendAll("x", 1));
}

}  // namespace

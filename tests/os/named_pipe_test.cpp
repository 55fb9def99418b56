// The local socket on Windows: named pipes between a listener and its
// clients, and a connected pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "os/local_socket.h"
#include "os/simulator.h"
#include "os_test_support.h"

namespace {

// Two random numbers in the name keep parallel runs, and pipes left over from earlier ones, from
// sharing a name; the prefix is the local named-pipe namespace.
std::string FreshPipeName() {
    std::random_device random;
    return "\\\\.\\pipe\\kestrel-os-test-" + std::to_string(random()) + "-" + std::to_string(random());
}

// Bytes that depend on the seed, so a swapped direction or a shifted buffer shows up. i * 7 alone
// repeats every 256 bytes; the i >> 9 term adds one for each 512, so byte 512 of seed 1 is 2 where
// byte 0 is 1.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

// A listener with one accepted client.
class NamedPipeTest : public ::testing::Test {
protected:
    // Listen first so the name exists. Accept blocks until a client arrives, so it runs on its own
    // thread while this thread connects. The join comes before the asserts so that no thread
    // outlives a failed SetUp.
    void SetUp() override {
        m_Name = FreshPipeName();
        ASSERT_TRUE(m_Listener.Listen(m_Name));
        std::thread acceptor([this] { m_Accepted = m_Listener.Accept(&m_Server); });
        bool connected = m_Client.Connect(m_Name);
        acceptor.join();
        ASSERT_TRUE(connected);
        ASSERT_TRUE(m_Accepted);
    }

    std::string m_Name;
    os::CLocalListener m_Listener;
    os::CLocalSocket m_Server;
    os::CLocalSocket m_Client;
    // Written by the acceptor thread and read only after the join.
    bool m_Accepted = false;
};

TEST_F(NamedPipeTest, WholeBuffersTravelBothWays) {
    // Larger than the pipe's buffer: the sender waits for the reader.
    for (size_t size : {size_t{1}, size_t{4096}, size_t{3u << 20}}) {
        std::vector<uint8_t> down = Pattern(size, 1);
        std::vector<uint8_t> up = Pattern(size, 9);
        std::vector<uint8_t> atServer(size);
        std::vector<uint8_t> atClient(size);
        bool serverOk = false;
        // The server receives the whole buffer before it answers, the same order the client uses.
        // Neither end then waits on a send that the other is not reading, even at 3 MiB.
        std::thread server(
            [&] { serverOk = m_Server.ReceiveAll(atServer.data(), size) && m_Server.SendAll(up.data(), size); });
        EXPECT_TRUE(m_Client.SendAll(down.data(), size));
        EXPECT_TRUE(m_Client.ReceiveAll(atClient.data(), size));
        server.join();
        EXPECT_TRUE(serverOk) << size;
        EXPECT_EQ(down, atServer) << size;
        EXPECT_EQ(up, atClient) << size;
    }
}

TEST_F(NamedPipeTest, SendsWhileAnotherThreadWaitsToReceive) {
    // The server keeps a receive outstanding (as it does while a request
    // waits) and answers on the same pipe meanwhile.
    uint8_t byte = 0;
    bool received = false;
    // The watcher blocks in ReceiveAll on the server end while this thread sends on that same
    // socket. The send must not wait behind the pending receive.
    std::thread watcher([&] { received = m_Server.ReceiveAll(&byte, 1); });
    const uint8_t answer[3] = {0xA1, 0xB2, 0xC3};
    ASSERT_TRUE(m_Server.SendAll(answer, sizeof answer));
    uint8_t got[3] = {};
    ASSERT_TRUE(m_Client.ReceiveAll(got, sizeof got));
    EXPECT_EQ(0, std::memcmp(answer, got, sizeof got));
    const uint8_t next = 0x5A;
    // This byte completes the watcher's outstanding receive; without it the join would never
    // return.
    ASSERT_TRUE(m_Client.SendAll(&next, 1));
    watcher.join();
    EXPECT_TRUE(received);
    EXPECT_EQ(0x5A, byte);
}

TEST_F(NamedPipeTest, PeerThatGoesAwayFailsTheOtherEnd) {
    uint8_t buffer[8] = {};
    // Part of a buffer arrives, then the peer closes: the receive fails.
    ASSERT_TRUE(m_Client.SendAll(buffer, 3));
    // The server gets the 3 bytes but never the 8 it asks for, so ReceiveAll must fail rather than
    // return a short read. The closed end refuses transfers of its own too.
    m_Client.Close();
    EXPECT_FALSE(m_Server.ReceiveAll(buffer, sizeof buffer));
    EXPECT_FALSE(m_Server.SendAll(buffer, sizeof buffer));
    EXPECT_FALSE(m_Client.SendAll(buffer, 1));
    EXPECT_FALSE(m_Client.ReceiveAll(buffer, 1));
}

TEST_F(NamedPipeTest, ServerThatGoesAwayFailsTheClient) {
    // Closing the server end breaks the pipe for the client in both directions.
    m_Server.Close();
    uint8_t buffer[4] = {};
    EXPECT_FALSE(m_Client.ReceiveAll(buffer, sizeof buffer));
    EXPECT_FALSE(m_Client.SendAll(buffer, sizeof buffer));
}

TEST_F(NamedPipeTest, EachClientGetsItsOwnPipe) {
    os::CLocalSocket second;
    os::CLocalSocket secondServer;
    bool accepted = false;
    // The listener must have a fresh pipe ready for the next client; as in SetUp, the accept runs
    // on its own thread.
    std::thread acceptor([&] { accepted = m_Listener.Accept(&secondServer); });
    ASSERT_TRUE(second.Connect(m_Name));
    acceptor.join();
    ASSERT_TRUE(accepted);
    const uint8_t first = 1, other = 2;
    ASSERT_TRUE(m_Client.SendAll(&first, 1));
    ASSERT_TRUE(second.SendAll(&other, 1));
    uint8_t got = 0;
    // Reading the second server end first shows that the pipes are separate. Each accepted socket
    // holds only its own client's byte, in the order the clients sent.
    ASSERT_TRUE(secondServer.ReceiveAll(&got, 1));
    EXPECT_EQ(2, got);
    ASSERT_TRUE(m_Server.ReceiveAll(&got, 1));
    EXPECT_EQ(1, got);
}

TEST_F(NamedPipeTest, OneListenerPerName) {
    os::CLocalListener second;
    // The fixture's listener still holds the name, so a second Listen on it fails.
    EXPECT_FALSE(second.Listen(m_Name));
}

TEST(NamedPipeListener, NameIsFreeAgainOnceTheListenerIsGone) {
    std::string name = FreshPipeName();
    {
        os::CLocalListener first;
        ASSERT_TRUE(first.Listen(name));
    }
    os::CLocalListener second;
    EXPECT_TRUE(second.Listen(name));
}

TEST(NamedPipeListener, ShutdownEndsABlockedAccept) {
    os::CLocalListener listener;
    ASSERT_TRUE(listener.Listen(FreshPipeName()));
    os::CLocalSocket client;
    bool accepted = true;
    std::thread acceptor([&] { accepted = listener.Accept(&client); });
    // Shutdown may come before Accept starts waiting or while it waits. Either way Accept returns
    // false and leaves the client closed.
    listener.Shutdown();
    acceptor.join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(client.IsOpen());
    // It stays shut down.
    EXPECT_FALSE(listener.Accept(&client));
}

TEST(NamedPipeClient, ConnectFailsWithoutAListener) {
    CScratch scratch;
    scratch.Write("plain", "not a pipe");
    // A name nobody listens on, a regular file, and an empty name: none of them may leave the
    // socket open.
    const std::string targets[] = {FreshPipeName(), scratch.Native("plain").string(), std::string()};
    for (const std::string& target : targets) {
        os::CLocalSocket socket;
        EXPECT_FALSE(socket.Connect(target)) << target;
        EXPECT_FALSE(socket.IsOpen()) << target;
    }
}

TEST(NamedPipeClient, ClosedSocketRefusesTransfers) {
    // A socket that was never connected fails both transfers.
    os::CLocalSocket socket;
    uint8_t byte = 0;
    EXPECT_FALSE(socket.SendAll(&byte, 1));
    EXPECT_FALSE(socket.ReceiveAll(&byte, 1));
}

TEST(NamedPipePair, EndsAreConnectedBothWays) {
    os::CLocalSocket first;
    os::CLocalSocket second;
    ASSERT_TRUE(os::CreateSocketPair(&first, &second));
    std::vector<uint8_t> down = Pattern(200000, 3);
    std::vector<uint8_t> got(down.size());
    // 200000 bytes may not fit the pipe at once, so the reader runs on its own thread while the
    // sender writes.
    std::thread reader([&] { EXPECT_TRUE(second.ReceiveAll(got.data(), got.size())); });
    EXPECT_TRUE(first.SendAll(down.data(), down.size()));
    reader.join();
    EXPECT_EQ(down, got);
    const uint8_t up[2] = {7, 8};
    uint8_t back[2] = {};
    ASSERT_TRUE(second.SendAll(up, 2));
    ASSERT_TRUE(first.ReceiveAll(back, 2));
    EXPECT_EQ(7, back[0]);
    EXPECT_EQ(8, back[1]);
    // Each pair is a pipe of its own.
    os::CLocalSocket third;
    os::CLocalSocket fourth;
    ASSERT_TRUE(os::CreateSocketPair(&third, &fourth));
    // Closing second ends first's pipe, but the separate third and fourth pair still carries data.
    second.Close();
    EXPECT_FALSE(first.ReceiveAll(back, 1));
    ASSERT_TRUE(third.SendAll(up, 1));
    ASSERT_TRUE(fourth.ReceiveAll(back, 1));
}

TEST(NamedPipeEndpoint, TheServerPipeIsFixed) {
    // Every state directory maps to the same pipe name, trailing separator or not.
    EXPECT_EQ("\\\\.\\pipe\\kestrel-sim", os::SimulatorEndpoint("C:\\one"));
    EXPECT_EQ(os::SimulatorEndpoint("C:\\one"), os::SimulatorEndpoint("D:\\two\\"));
}

}  // namespace

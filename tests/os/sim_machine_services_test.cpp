// The POSIX port's registry, services, database lock, drive types, firmware
// table, privileges and restart as requests to the simulated server,
// against a scripted server in the same process; and what they answer when
// there is no server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_sim_server.h"
#include "os/file.h"
#include "os/firmware_table.h"
#include "os/process.h"
#include "os/registry.h"
#include "os/services.h"
#include "os/simulator.h"
#include "os/system_control.h"

namespace {

using os::simwire::CWireReader;
using os::simwire::CWireWriter;
using Op = os::simwire::Op;

// Each test drives the os layer against a CFakeSimServer, which is given a reply per Op with Reply
// or a handler with On, and records every request's op and body. The tests then read those bodies
// back with CWireReader to check what went over the wire. SetUp clears SIMULATOR_ENVIRONMENT and
// installs an empty connection, so a test has a server only if it builds a CFakeSimServer.
// TearDown empties the connection again, so no later test reaches a server that has already been
// destroyed. ErrorOnly builds the smallest reply, a lone u32 status.
CWireWriter ErrorOnly(uint32_t error) {
    CWireWriter reply;
    reply.U32(error);
    return reply;
}

class SimMachineServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        os::SetEnvironmentVariable(os::SIMULATOR_ENVIRONMENT, nullptr);
        os::UseSimulatorConnection(os::CLocalSocket(), std::string());
    }
    void TearDown() override { os::UseSimulatorConnection(os::CLocalSocket(), std::string()); }

    // The fields of a registry request: root and path.
    static std::pair<uint32_t, std::string> KeyOf(const CFakeSimServer::Request& request) {
        // Every registry request here starts its body with the root as u32 and then the path as
        // text; any trailing fields, such as SetDword's name and value, are left unread.
        CWireReader reader(request.body);
        uint32_t root = reader.U32();
        return {root, reader.Text()};
    }
};

// With no server, local roots and the service manager still open, but opening or creating anything
// below them fails with a fixed error rather than a connection error.
TEST_F(SimMachineServicesTest, WithoutServerThereIsNothingToChange) {
    os::CRegistryKey root;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    os::CRegistryKey key;
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, key.Open(root, L"Software", os::WIN_KEY_ALL_ACCESS));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.Create(root, L"Software\\KestrelTest"));
    EXPECT_EQ(os::WIN_ERROR_FILE_NOT_FOUND, root.DeleteSubkey(L"Software"));
    std::wstring name;
    EXPECT_EQ(os::WIN_ERROR_NO_MORE_ITEMS, root.EnumerateSubkey(0, 260, &name));

    os::CServiceHandle manager, service;
    ASSERT_EQ(0u, manager.OpenManager(L""));
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DOES_NOT_EXIST, service.OpenService(manager, L"mrxsysio"));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, manager.CreateKernelDriver(L"mrxsysio", L"x", L"C:\\x.sys", &service));
    EXPECT_FALSE(service.IsOpen());
    // Nobody else can hold the lock.
    os::CServiceDatabaseLock lock;
    // The lock is granted locally without a server, so Release has nothing to send back.
    EXPECT_EQ(0u, lock.Acquire(manager));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_EQ(0u, lock.Release());

    EXPECT_EQ(os::DriveType::Fixed, os::GetDriveType(L"C:\\"));
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"N:\\"));
    EXPECT_EQ(0u, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0));
    EXPECT_FALSE(os::EnableShutdownPrivilege());
    EXPECT_FALSE(os::InitiateSystemRestart());
    // The packed value puts the build in the high 16 bits, then the minor and major versions:
    // 0x4A65 = 19045, 0x00 = 0, 0x0A = 10.
    EXPECT_EQ(0x4A65000Au, os::GetPackedVersion());  // 10.0, build 19045
}

// A named machine is refused with these codes and the handle stays closed, whereas an empty name,
// as in OpenManager(L"") above, means this machine.
TEST_F(SimMachineServicesTest, OtherMachinesCannotBeReached) {
    os::CRegistryKey root;
    EXPECT_EQ(53u, root.Connect(L"\\\\FARAWAY", os::RegistryRoot::LocalMachine));
    EXPECT_FALSE(root.IsOpen());
    os::CServiceHandle manager;
    EXPECT_EQ(1722u, manager.OpenManager(L"FARAWAY"));
    EXPECT_FALSE(manager.IsOpen());
}

// A Reply stays in force for its op until replaced: OpenKey and EnumerateKey are each scripted
// once but answered twice, which gives the seven requests counted below.
TEST_F(SimMachineServicesTest, KeysAreNamedByRootAndTheirWholePath) {
    CFakeSimServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(Op::OpenKey, ErrorOnly(0));
    server.Reply(Op::CreateKey, ErrorOnly(0));
    server.Reply(Op::SetDword, ErrorOnly(0));
    server.Reply(Op::DeleteKey, ErrorOnly(5));
    CWireWriter enumerated;
    enumerated.U32(0);
    enumerated.Text("Services");
    server.Reply(Op::EnumerateKey, enumerated);

    os::CRegistryKey root, key, child;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::Users));
    // The path is normalised before sending: leading, trailing and doubled backslashes are
    // dropped, giving "System\\CurrentControlSet", and RegistryRoot::Users travels as root 3.
    ASSERT_EQ(0u, key.Open(root, L"\\System\\\\CurrentControlSet\\", os::WIN_KEY_ALL_ACCESS));
    // A key created or opened under another sends its parent's path joined to the subpath, not a
    // handle to the parent.
    ASSERT_EQ(0u, child.Create(key, L"Services\\mrxsysio"));
    EXPECT_EQ(0u, child.SetDword(L"Start", 4));
    // The server's status 5 comes back unchanged, and the request names the full path of the
    // subkey to delete.
    EXPECT_EQ(5u, key.DeleteSubkey(L"Services\\mrxsysio"));
    std::wstring name;
    // Both calls reach the server; the size check is made on the answer, and on failure the name
    // stays empty.
    EXPECT_EQ(os::WIN_ERROR_MORE_DATA, key.EnumerateSubkey(0, 8, &name));  // "Services" needs 9
    EXPECT_EQ(L"", name);
    EXPECT_EQ(0u, key.EnumerateSubkey(0, 9, &name));
    EXPECT_EQ(L"Services", name);
    // The key may be opened below itself.
    ASSERT_EQ(0u, key.Open(key, L"Control", os::WIN_KEY_ALL_ACCESS));

    std::vector<CFakeSimServer::Request> requests = server.Requests();
    ASSERT_EQ(7u, requests.size());
    const std::pair<uint32_t, std::string> expected[] = {
        {3, "System\\CurrentControlSet"},
        {3, "System\\CurrentControlSet\\Services\\mrxsysio"},
        {3, "System\\CurrentControlSet\\Services\\mrxsysio"},
        {3, "System\\CurrentControlSet\\Services\\mrxsysio"},
        {3, "System\\CurrentControlSet"},
        {3, "System\\CurrentControlSet"},
        {3, "System\\CurrentControlSet\\Control"},
    };
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(expected[i], KeyOf(requests[i])) << i;
    // A SetDword body holds root, path, value name and the u32 value, with nothing after.
    CWireReader set(requests[2].body);
    set.U32();
    set.Text();
    EXPECT_EQ("Start", set.Text());
    EXPECT_EQ(4u, set.U32());
    EXPECT_TRUE(set.AtEnd());
}

// The key is opened with access 0, so every later call is refused on the client side; only the
// OpenKey request reaches the server.
TEST_F(SimMachineServicesTest, AccessRightsAreCheckedBeforeAnythingIsAsked) {
    CFakeSimServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(Op::OpenKey, ErrorOnly(0));
    os::CRegistryKey root, key;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    ASSERT_EQ(0u, key.Open(root, L"Software", 0));
    std::wstring name;
    uint32_t size = 0;
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.SetDword(L"Start", 4));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.EnumerateSubkey(0, 260, &name));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.GetSecuritySize(&size));
    EXPECT_EQ(os::WIN_ERROR_ACCESS_DENIED, key.SetNullAccessList());
    EXPECT_EQ(1u, server.Requests().size());

    os::CRegistryKey closed;
    // A key that was never opened answers INVALID_HANDLE, and a failed Open leaves the target key
    // as it was, still open.
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, closed.SetDword(L"Start", 4));
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, key.Open(closed, L"Software", os::WIN_KEY_ALL_ACCESS));
    EXPECT_TRUE(key.IsOpen());
}

TEST_F(SimMachineServicesTest, TheSecurityDescriptorFitsOrOnlyItsSizeComes) {
    CFakeSimServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(Op::OpenKey, ErrorOnly(0));
    // The reply is a status followed by the descriptor bytes; the bytes are only copied, never
    // interpreted.
    CWireWriter descriptor;
    descriptor.U32(0);
    const uint8_t bytes[] = {1, 0, 4, 0x80, 0, 0, 0, 0};
    descriptor.Bytes(bytes, sizeof bytes);
    server.Reply(Op::GetKeySecurity, descriptor);
    os::CRegistryKey root, key;
    ASSERT_EQ(0u, root.Connect(nullptr, os::RegistryRoot::LocalMachine));
    ASSERT_EQ(0u, key.Open(root, L"Software", os::WIN_KEY_READ_WRITE_DAC));
    uint32_t size = 0;
    // GetSecuritySize reports the needed length, 8, through INSUFFICIENT_BUFFER, the usual
    // size-query convention.
    EXPECT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecuritySize(&size));
    EXPECT_EQ(sizeof bytes, size);
    std::vector<uint8_t> buffer(sizeof bytes, 0xEE);
    // One byte short fails without writing anything, so the buffer still holds its 0xEE fill.
    EXPECT_EQ(os::WIN_ERROR_INSUFFICIENT_BUFFER, key.GetSecurity(buffer.data(), sizeof bytes - 1));
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_EQ(0u, key.GetSecurity(buffer.data(), sizeof bytes));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), buffer);
}

TEST_F(SimMachineServicesTest, AServiceCreatedIsAddressedByItsName) {
    CFakeSimServer server;
    ASSERT_TRUE(server.Ready());
    server.Reply(Op::CreateService, ErrorOnly(0));
    server.Reply(Op::StartService, ErrorOnly(0));
    CWireWriter stopped;
    stopped.U32(1052);
    stopped.U32(os::WIN_SERVICE_RUNNING);
    server.Reply(Op::StopService, stopped);

    os::CServiceHandle manager, service;
    ASSERT_EQ(0u, manager.OpenManager());
    // Calling it on a handle that is not open fails before any request: only three requests are
    // recorded, the first being the create.
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, service.CreateKernelDriver(L"x", L"x", L"C:\\x.sys", &service));
    ASSERT_EQ(0u, manager.CreateKernelDriver(L"mrxsysio", L"Tolvex General System I/O Driver",
                                             L"C:\\pkg\\mrxsysio64.sys", &service));
    ASSERT_TRUE(service.IsOpen());
    EXPECT_EQ(0u, service.Start());
    uint32_t state = 0;
    // Stop returns the server's status 1052 and still fills state from the reply's second field,
    // so a nonzero status does not leave state unset.
    EXPECT_EQ(1052u, service.Stop(&state));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, state);
    // Closing twice is allowed, and a closed service answers INVALID_HANDLE without a request.
    EXPECT_EQ(0u, service.Close());
    EXPECT_FALSE(service.IsOpen());
    EXPECT_EQ(0u, service.Close());
    EXPECT_EQ(os::WIN_ERROR_INVALID_HANDLE, service.Start());

    std::vector<CFakeSimServer::Request> requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    // Create sends name, display name and binary path as three texts; Start and Stop then send
    // only the name, so the service is addressed by name rather than by a server handle.
    CWireReader create(requests[0].body);
    EXPECT_EQ("mrxsysio", create.Text());
    EXPECT_EQ("Tolvex General System I/O Driver", create.Text());
    EXPECT_EQ("C:\\pkg\\mrxsysio64.sys", create.Text());
    EXPECT_TRUE(create.AtEnd());
    for (size_t i = 1; i < 3; ++i) {
        CWireReader named(requests[i].body);
        EXPECT_EQ("mrxsysio", named.Text());
    }
}

TEST_F(SimMachineServicesTest, TheLockIsGivenBackOnTheConnectionThatTookIt) {
    auto server = std::make_unique<CFakeSimServer>();
    ASSERT_TRUE(server->Ready());
    CWireWriter granted;
    granted.U32(0);
    // A grant carries a status and a u64 token that the client must give back to unlock.
    granted.U64(77);
    server->Reply(Op::LockServices, granted);
    server->Reply(Op::UnlockServices, ErrorOnly(0));
    os::CServiceHandle manager;
    ASSERT_EQ(0u, manager.OpenManager());
    {
        os::CServiceDatabaseLock lock;
        // The lock's destructor sends UnlockServices carrying the token it was granted.
        ASSERT_EQ(0u, lock.Acquire(manager));
    }  // released when it goes
    std::vector<CFakeSimServer::Request> requests = server->Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(Op::UnlockServices, requests[1].op);
    CWireReader unlock(requests[1].body);
    EXPECT_EQ(77u, unlock.U64());

    CWireWriter refused;
    refused.U32(os::WIN_ERROR_SERVICE_DATABASE_LOCKED);
    refused.U64(0);
    // A refused lock leaves IsHeld false, so the lock can be tried again below.
    server->Reply(Op::LockServices, refused);
    os::CServiceDatabaseLock lock;
    EXPECT_EQ(os::WIN_ERROR_SERVICE_DATABASE_LOCKED, lock.Acquire(manager));
    EXPECT_FALSE(lock.IsHeld());

    server->Reply(Op::LockServices, granted);
    ASSERT_EQ(0u, lock.Acquire(manager));
    // The server went, and the lock with it: nothing is left to give back.
    server.reset();
    CFakeSimServer next;
    ASSERT_TRUE(next.Ready());
    // Release succeeds without a request: the new server is reachable, but the token belonged to
    // the old connection, so nothing is sent to it.
    EXPECT_EQ(0u, lock.Release());
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(0u, next.Requests().size());
}

TEST_F(SimMachineServicesTest, DriveTypesFirmwareTablesPrivilegesAndTheVersion) {
    CFakeSimServer server;
    ASSERT_TRUE(server.Ready());
    server.On(Op::DriveType, [](CWireReader& request) {
        uint8_t letter = request.U8();
        CWireWriter reply;
        // N maps to 4, C to 3, X to 77 and any other letter to 1; the client turns 4 into Remote,
        // 3 into Fixed and the unknown 77 into Unknown.
        reply.U32(letter == 'N' ? 4 : letter == 'C' ? 3 : letter == 'X' ? 77 : 1);
        return reply.Data();
    });
    const uint8_t table[] = {0, 2, 8, 0, 3, 0, 0, 0, 0x7F, 4, 0, 0};
    server.On(Op::FirmwareTable, [&table](CWireReader& request) {
        uint32_t provider = request.U32();
        CWireWriter reply;
        // Only RSMB gets the table; any other provider gets an empty byte field.
        reply.Bytes(table, provider == os::FIRMWARE_PROVIDER_RSMB ? sizeof table : 0);
        return reply.Data();
    });
    server.Reply(Op::EnablePrivilege, ErrorOnly(0));
    server.Reply(Op::Restart, ErrorOnly(1314));
    CWireWriter version;
    version.U32(6);
    version.U32(1);
    version.U32(7601);
    server.Reply(Op::OsVersion, version);

    // The lowercase n still gets Remote, so the letter is uppercased before it is sent.
    EXPECT_EQ(os::DriveType::Remote, os::GetDriveType(L"n:\\"));
    // A null root is sent as a request and comes back Fixed; since only C yields 3, null asks
    // about C.
    EXPECT_EQ(os::DriveType::Fixed, os::GetDriveType(nullptr));
    // A bare "X:" without a backslash still counts as a root and is asked.
    EXPECT_EQ(os::DriveType::Unknown, os::GetDriveType(L"X:"));
    EXPECT_EQ(os::DriveType::NoRootDir, os::GetDriveType(L"C:\\Windows"));  // not a root: not asked

    std::vector<uint8_t> buffer(sizeof table, 0xEE);
    // With a 4-byte buffer the call returns the needed 12 and writes nothing.
    EXPECT_EQ(sizeof table, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, buffer.data(), 4));
    EXPECT_EQ(0xEE, buffer[0]);
    EXPECT_EQ(sizeof table, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, buffer.data(), sizeof table));
    EXPECT_EQ(std::vector<uint8_t>(table, table + sizeof table), buffer);
    EXPECT_EQ(0u, os::GetSystemFirmwareTable(0x41435049, 0, buffer.data(), sizeof table));

    EXPECT_TRUE(os::EnableShutdownPrivilege());
    // The restart status 1314 is nonzero, so the call reports false, while privilege status 0
    // gives true.
    EXPECT_FALSE(os::InitiateSystemRestart());
    // 7601 = 0x1DB1 fills the high 16 bits, then minor 1 (0x01) and major 6 (0x06).
    EXPECT_EQ(0x1DB10106u, os::GetPackedVersion());  // 6.1, build 7601

    std::vector<Op> ops = server.Ops();
    std::vector<Op> driveRequests;
    for (Op op : ops) {
        if (op == Op::DriveType) driveRequests.push_back(op);
    }
    // Three drive requests: "n:\\", null and "X:"; "C:\\Windows" was answered without asking.
    EXPECT_EQ(3u, driveRequests.size());
    for (const CFakeSimServer::Request& request : server.Requests()) {
        if (request.op != Op::EnablePrivilege) continue;
        CWireReader named(request.body);
        EXPECT_EQ("SeShutdownPrivilege", named.Text());
    }
}

// No server is created here, so locking memory does not depend on one; a null address fails.
TEST_F(SimMachineServicesTest, MemoryLocksAndUnlocks) {
    std::vector<uint8_t> buffer(4096);
    EXPECT_TRUE(os::LockMemory(buffer.data(), buffer.size()));
    EXPECT_TRUE(os::UnlockMemory(buffer.data(), buffer.size()));
    EXPECT_FALSE(os::LockMemory(nullptr, 16));
}

}  // namespace

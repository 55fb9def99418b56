// The system I/O driver's and the health driver's devices through the real
// port: physical memory reads while the driver's service runs, health log
// records, named variables, and what a restarted server still holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "abi/platform_drivers.h"
#include "os/clock.h"
#include "os/device.h"
#include "os/firmware_table.h"
#include "os/services.h"
#include "os/sim_wire.h"
#include "sim/tool/cli.h"
#include "sim/windows/health_driver.h"
#include "sim/wire/in_process_server.h"
#include "sim/config/json_values.h"
#include "sim/board/platform_hardware.h"
#include "sim/machine_handles.h"
#include "smbios_walker.h"

namespace {

namespace fs = std::filesystem;

// Exercises the simulated system I/O and health driver devices through the same device, service
// and firmware table calls that client code makes, and through the wire protocol beneath them.
// Put16 and Put32 write little-endian fields, and MemoryRequest and HealthRequest build the
// request buffers those devices take. The fixture gives each test a random temp state directory
// and a virtual clock. Control opens a fresh device for every request, and Variable wraps the
// variable record and checks that the name buffer is left alone. DriverFile makes or removes the
// file that the service's image path names.
constexpr const wchar_t* SYSIO = L"\\\\.\\Global\\mrxsysio";
constexpr const wchar_t* HEALTH = L"\\\\.\\Global\\MrxHlth";

// The least significant byte goes first, so 0x1234 is stored as 34 12; Put32 does the same over
// four bytes.
void Put16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void Put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A physical memory read request.
std::vector<uint8_t> MemoryRequest(uint64_t address, uint32_t length) {
    // Sixteen bytes: the address as two 32-bit halves, low then high, then the length, with the
    // last four left zero. For 0xE0000008 the high half is zero.
    std::vector<uint8_t> request(16, 0);
    Put32(&request[0], static_cast<uint32_t>(address));
    Put32(&request[4], static_cast<uint32_t>(address >> 32));
    Put32(&request[8], length);
    return request;
}

// A health log request holding a record of class, code, time and text.
std::vector<uint8_t> HealthRequest(uint16_t recordClass, uint16_t code, const std::string& text,
                                   uint32_t magic = HEALTH_LOG_REQUEST_TAG) {
    // The header holds the tag at offset 0 and the record length at 8, and the record starts at
    // offset 32; the rest stays zero.
    std::vector<uint8_t> request(HEALTH_LOG_REQUEST_SIZE, 0);
    uint8_t* record = &request[32];
    // The length counts a 28-byte record header, the text and a terminating zero that the zero
    // fill already provides, so "x" gives 30. It is stored in the record and again at offset 8,
    // which the mismatch case later breaks.
    uint16_t length = static_cast<uint16_t>(28 + text.size() + 1);
    Put16(record, length);
    // Bytes 6 and 7 are fixed at 1 and 2; the log test reads byte 6 back from the stored record.
    record[6] = 1;
    record[7] = 2;
    Put16(record + 8, recordClass);
    Put16(record + 10, code);
    const uint8_t time[6] = {20, 24, 3, 9, 14, 5};
    // The same six time bytes go at offsets 12 and 18; the tests compare the stored record's time
    // text with what they expect.
    std::memcpy(record + 12, time, 6);
    std::memcpy(record + 18, time, 6);
    Put32(record + 24, 1);
    std::memcpy(record + 28, text.data(), text.size());
    // The tag is a parameter so that a test can pass a wrong one.
    Put32(&request[0], magic);
    Put32(&request[8], length);
    return request;
}

// What the health device wrote back into a variable record: the status from offset 0, the length
// from 4, and up to 256 data bytes from 8.
struct VariableRecord {
    uint32_t status = 0;
    uint32_t length = 0;
    std::vector<uint8_t> data;
};

class PlatformDevicesTest : public ::testing::Test {
protected:
    PlatformDevicesTest() {
        std::random_device random;
        m_State =
            fs::temp_directory_path() / ("kestrel-sim-platform-" + std::to_string(random()) + std::to_string(random()));
    }
    ~PlatformDevicesTest() override {
        std::error_code ignored;
        fs::remove_all(m_State, ignored);
    }
    void SetUp() override { os::SetClock(&m_Clock); }
    void TearDown() override { os::SetClock(nullptr); }

    // A whole request on a freshly opened device, as the platform services
    // make them.
    static uint32_t Control(const wchar_t* device, uint32_t code, std::vector<uint8_t>* in, std::vector<uint8_t>* out,
                            uint32_t* returned = nullptr) {
        os::CDevice handle;
        uint32_t error = handle.Open(device);
        // An open failure is returned as if it were the control's error, so callers see a missing
        // device and a refused request the same way.
        if (error != 0) return error;
        uint32_t count = 0;
        return handle.Control(code, in->data(), static_cast<uint32_t>(in->size()), out->data(),
                              static_cast<uint32_t>(out->size()), returned == nullptr ? &count : returned);
    }

    // The name travels as the output buffer; the answer comes in the record.
    static uint32_t Variable(uint32_t code, const std::string& name, const std::vector<uint8_t>& data,
                             VariableRecord* answer) {
        // The record goes in as the input buffer and is answered in place, so status, length and
        // data are read from it after the call.
        std::vector<uint8_t> record(VARIABLE_RECORD_SIZE, 0);
        Put32(&record[4], static_cast<uint32_t>(data.size()));
        // The length field holds the full size, but at most 256 bytes are copied; a longer write
        // needs the raw Control, as the too-long case uses.
        if (!data.empty()) std::memcpy(&record[8], data.data(), std::min<size_t>(data.size(), 256));
        std::vector<uint8_t> nameBuffer(name.begin(), name.end());
        uint32_t error = Control(HEALTH, code, &record, &nameBuffer);
        answer->status = simtest::Le32(&record[0]);
        answer->length = simtest::Le32(&record[4]);
        // The copy is capped at 256 so that a claimed length larger than the data area cannot read
        // past the record.
        answer->data.assign(record.begin() + 8, record.begin() + 8 + std::min<uint32_t>(answer->length, 256));
        EXPECT_EQ(std::string(nameBuffer.begin(), nameBuffer.end()), name) << "the name buffer is left alone";
        return error;
    }

    // The driver file in the machine's drivers directory; its image path.
    std::wstring DriverFile(sim::CInProcessServer& server, bool present) {
        // The file is written under the state directory's windows tree, while the path returned is
        // in Windows form under the server's Windows directory; that is the form given to the
        // service as its image.
        fs::path file = fs::path(server.StateDirectory()) / "windows" / "system32" / "drivers" / "mrxsysio64.sys";
        std::error_code ignored;
        if (present) {
            std::ofstream(file, std::ios::binary) << "driver";
        } else {
            fs::remove(file, ignored);
        }
        return server.WindowsDirectory() + L"\\System32\\drivers\\mrxsysio64.sys";
    }

    fs::path m_State;
    os::CVirtualClock m_Clock;
};

TEST_F(PlatformDevicesTest, SystemIoDeviceExistsWhileItsServiceRunsFromAnExistingFile) {
    sim::CInProcessServer server("{}");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::CDevice device;
    // Opening fails with 2 while no service exists; the device should appear only once the service
    // is started and its image file exists.
    EXPECT_EQ(2u, device.Open(SYSIO)) << "no service yet";

    std::wstring image = DriverFile(server, true);
    os::CServiceHandle manager;
    ASSERT_EQ(0u, manager.OpenManager());
    os::CServiceHandle service;
    ASSERT_EQ(0u,
              manager.CreateKernelDriver(L"mrxsysio", L"Tolvex General System I/O Driver", image.c_str(), &service));
    EXPECT_EQ(2u, device.Open(SYSIO)) << "created, not started";
    ASSERT_EQ(0u, service.Start());
    EXPECT_TRUE(server.Machine().SystemIoDevicePresent());
    ASSERT_EQ(0u, device.Open(SYSIO));

    // The driver file goes while the service runs: the device goes with it,
    // and a handle opened before fails.
    DriverFile(server, false);
    // A one-byte read on the handle opened before the file was removed must fail, and a new open
    // must fail too.
    std::vector<uint8_t> in = MemoryRequest(0xE0000008, 1);
    uint8_t byte = 0;
    uint32_t returned = 0;
    EXPECT_NE(0u, device.Control(SYSIO_IOCTL_READ_MEMORY, in.data(), 16, &byte, 1, &returned));
    os::CDevice other;
    EXPECT_EQ(2u, other.Open(SYSIO));

    DriverFile(server, true);
    // With the file back the device opens again without the service being restarted.
    EXPECT_EQ(0u, other.Open(SYSIO));
    other.Close();
    device.Close();
    uint32_t state = 0;
    // Stopping the service removes the device even though the file is still there.
    ASSERT_EQ(0u, service.Stop(&state));
    EXPECT_FALSE(server.Machine().SystemIoDevicePresent());
    EXPECT_EQ(2u, device.Open(SYSIO));
}

TEST(SystemIoServiceTest, ImagePathsMapToTheMachinesFiles) {
    // A windows tree with the driver file under a temp root, against which the image path
    // spellings below are mapped.
    fs::path root = fs::temp_directory_path() / ("kestrel-sim-image-" + std::to_string(std::random_device()()));
    fs::path windows = root / "windows";
    fs::create_directories(windows / "system32" / "drivers");
    std::ofstream(windows / "system32" / "drivers" / "mrxsysio64.sys") << "x";
    std::string file = (windows / "system32" / "drivers" / "mrxsysio64.sys").string();
    std::string rootText = root.string();
    // The root in backslash form, so that absolute drive-letter paths can be built from it.
    for (char& c : rootText) {
        if (c == '/') c = '\\';
    }
    struct Case {
        std::string imagePath;
        bool found;
    };
    const Case cases[] = {
        {"\\SystemRoot\\System32\\drivers\\mrxsysio64.sys", true},
        {"%SystemRoot%\\system32\\DRIVERS\\mrxsysio64.sys", true},
        {"System32\\drivers\\mrxsysio64.sys", true},
        {"C:" + rootText + "\\windows\\System32\\Drivers\\MRXSYSIO64.SYS", true},
        {"\\??\\C:" + rootText + "\\windows\\system32\\drivers\\mrxsysio64.sys", true},
        {"C:" + rootText + "\\windows\\system32\\drivers\\mrxsysio.sys", false},
        {"\\\\server\\share\\mrxsysio64.sys", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imagePath);
        std::string mapped = sim::ServiceImageFile(windows.string(), c.imagePath);
        std::error_code ignored;
        // fs::equivalent compares the mapped file with the real one, so case and separator
        // differences do not matter; an empty result counts as not found.
        EXPECT_EQ(c.found, !mapped.empty() && fs::equivalent(mapped, file, ignored));
    }

    // The device follows the service's answer and the file together.
    bool running = false;
    std::string image = "\\SystemRoot\\System32\\drivers\\mrxsysio64.sys";
    sim::CFaultPlan faults;
    sim::CHandleTable handles;
    // The callback fills in the image path and reports whether the service runs. SystemIo is
    // expected to be present only while it reports running and the path maps to an existing file.
    sim::CPlatformHardware hardware(
        sim::CSystemProfile(), true, windows.string(), &faults,
        [&](std::string* path) {
            *path = image;
            return running;
        },
        &handles);
    EXPECT_FALSE(hardware.Present(sim::PlatformDevice::SystemIo));
    running = true;
    EXPECT_TRUE(hardware.Present(sim::PlatformDevice::SystemIo));
    image = "\\SystemRoot\\System32\\drivers\\missing.sys";
    EXPECT_FALSE(hardware.Present(sim::PlatformDevice::SystemIo));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

TEST_F(PlatformDevicesTest, SystemIoDeviceReadsPhysicalMemory) {
    sim::CInProcessServer server(R"({"system": {"chipsetRevision": 21, "productName": "Kestrel Board"}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::wstring image = DriverFile(server, true);
    os::CServiceHandle manager;
    os::CServiceHandle service;
    ASSERT_EQ(0u, manager.OpenManager());
    ASSERT_EQ(0u,
              manager.CreateKernelDriver(L"mrxsysio", L"Tolvex General System I/O Driver", image.c_str(), &service));
    ASSERT_EQ(0u, service.Start());

    // Reads the whole 64 KiB region from 0xF0000, looks in it for the SMBIOS entry point, and then
    // reads the table that the entry point names.
    std::vector<uint8_t> in = MemoryRequest(0xF0000, 0x10000);
    // The buffer is filled with 0xAA so that a read which left it untouched could not pass for
    // data.
    std::vector<uint8_t> area(0x10000, 0xAA);
    uint32_t returned = 0;
    ASSERT_EQ(0u, Control(SYSIO, SYSIO_IOCTL_READ_MEMORY, &in, &area, &returned));
    EXPECT_EQ(0x10000u, returned);
    simtest::EntryPoint entry;
    ASSERT_TRUE(simtest::FindEntryPoint(area, &entry));
    std::vector<uint8_t> tableRequest = MemoryRequest(entry.tableAddress, entry.tableLength);
    std::vector<uint8_t> table(entry.tableLength);
    ASSERT_EQ(0u, Control(SYSIO, SYSIO_IOCTL_READ_MEMORY, &tableRequest, &table));
    std::vector<simtest::SmbiosStructure> structures;
    ASSERT_TRUE(simtest::WalkSmbios(table, &structures));
    // Looks for a type 1 structure whose String(5) is the profile's product name.
    bool named = false;
    for (const auto& structure : structures)
        named = named || (structure.type == 1 && structure.String(5) == "Kestrel Board");
    EXPECT_TRUE(named);

    std::vector<uint8_t> chipset = MemoryRequest(0xE0000008, 1);
    std::vector<uint8_t> byte(1);
    ASSERT_EQ(0u, Control(SYSIO, SYSIO_IOCTL_READ_MEMORY, &chipset, &byte));
    // The byte at 0xE0000008 must be the profile's chipsetRevision, 21.
    EXPECT_EQ(21, byte[0]);

    // Requests the driver refuses; the output stays as it was.
    struct Bad {
        std::vector<uint8_t> in;
        size_t outSize;
        uint32_t code;
        uint32_t error;
    };
    std::vector<uint8_t> shortRequest = MemoryRequest(0xF0000, 4);
    // Twelve bytes, four short of the sixteen that MemoryRequest makes.
    shortRequest.resize(12);
    // Four refused requests. A short request, a zero length, and a length of 8 against a 4-byte
    // output each give 87, and an unknown control code gives 1.
    const Bad bad[] = {
        {shortRequest, 4, SYSIO_IOCTL_READ_MEMORY, 87},
        {MemoryRequest(0xF0000, 0), 4, SYSIO_IOCTL_READ_MEMORY, 87},
        {MemoryRequest(0xF0000, 8), 4, SYSIO_IOCTL_READ_MEMORY, 87},
        {MemoryRequest(0xF0000, 4), 4, 0x152EF4, 1},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> request = b.in;
        std::vector<uint8_t> out(b.outSize, 0x5A);
        EXPECT_EQ(b.error, Control(SYSIO, b.code, &request, &out));
        // The output keeps its 0x5A fill, so a refused request writes nothing back.
        EXPECT_EQ(std::vector<uint8_t>(b.outSize, 0x5A), out);
    }
}

TEST_F(PlatformDevicesTest, HealthLogKeepsAcceptedRecords) {
    // The fault refuses one log write, so the first request is taken by it and only the second is
    // kept.
    sim::CInProcessServer server(R"({"faults": {"healthLogRefuses": 1}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    std::vector<uint8_t> reply(HEALTH_LOG_REQUEST_SIZE, 0);

    std::vector<uint8_t> refused = HealthRequest(0x21, 2, "refused by the fault");
    ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &refused, &reply));
    // The control itself succeeds; the refusal comes back in the reply's second byte.
    EXPECT_NE(0, reply[1]);

    std::vector<uint8_t> request =
        HealthRequest(0x21, 2, "Updated Power Management Controller firmware to version 1.8");
    ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &request, &reply));
    EXPECT_EQ(0, reply[1]);

    // A record the driver cannot take: wrong magic, lengths that disagree.
    std::vector<uint8_t> magic = HealthRequest(0x20, 1, "x", 0xE801);
    ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &magic, &reply));
    EXPECT_NE(0, reply[1]);
    std::vector<uint8_t> lengths = HealthRequest(0x20, 1, "x");
    // A header length of 300 no longer agrees with the record's own length of 30.
    Put32(&lengths[8], 300);
    ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &lengths, &reply));
    EXPECT_NE(0, reply[1]);
    std::vector<uint8_t> shortRequest(100, 0);
    // A 100-byte request is refused by the control itself rather than in the reply.
    EXPECT_EQ(87u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &shortRequest, &reply));

    std::vector<sim::CHealthRecord> records = server.Machine().HealthRecords();
    // Only one of the five writes was accepted, so exactly one record remains, with the class,
    // code, time and text it was sent with and the 1 that HealthRequest put at byte 6.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0x21, records[0].recordClass);
    EXPECT_EQ(2, records[0].code);
    EXPECT_EQ("2024-03-09 14:05", records[0].time);
    EXPECT_EQ("Updated Power Management Controller firmware to version 1.8", records[0].text);
    EXPECT_EQ(1, records[0].bytes[6]);
}

TEST_F(PlatformDevicesTest, VariablesAnswerInTheRecord) {
    sim::CInProcessServer server("{}");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    VariableRecord answer;
    // The status starts at 99, so reading zero afterwards proves the call wrote it.
    answer.status = 99;
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    ASSERT_EQ(0u, Variable(HEALTH_IOCTL_WRITE_VARIABLE, "BootCount", data, &answer));
    EXPECT_EQ(0u, answer.status);

    ASSERT_EQ(0u, Variable(HEALTH_IOCTL_READ_VARIABLE, "BootCount", {}, &answer));
    EXPECT_EQ(0u, answer.status);
    EXPECT_EQ(5u, answer.length);
    EXPECT_EQ(data, answer.data);

    // A lookup with the name in another case is not found, and the length comes back as zero.
    ASSERT_EQ(0u, Variable(HEALTH_IOCTL_READ_VARIABLE, "bootcount", {}, &answer));
    EXPECT_EQ(sim::VARIABLE_NOT_FOUND, answer.status) << "names are exact";
    EXPECT_EQ(0u, answer.length);

    // More than a record holds is refused and stores nothing.
    std::vector<uint8_t> record(VARIABLE_RECORD_SIZE, 0);
    // 257 is one more than the record's 256 data bytes. The record is answered in place, so the
    // status is read from it.
    Put32(&record[4], 257);
    std::vector<uint8_t> name = {'B', 'i', 'g'};
    ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_VARIABLE, &record, &name));
    EXPECT_EQ(sim::VARIABLE_TOO_LONG, simtest::Le32(&record[0]));
    // Only BootCount is stored; Big was not added.
    EXPECT_EQ(1u, server.Machine().SystemVariables().size());

    // Without a name, or with a record of another size, the request is bad.
    std::vector<uint8_t> noName;
    std::vector<uint8_t> full(VARIABLE_RECORD_SIZE, 0);
    // An empty name buffer, and a 200-byte record instead of VARIABLE_RECORD_SIZE, both fail the
    // control with 87.
    EXPECT_EQ(87u, Control(HEALTH, HEALTH_IOCTL_READ_VARIABLE, &full, &noName));
    std::vector<uint8_t> shortRecord(200, 0);
    EXPECT_EQ(87u, Control(HEALTH, HEALTH_IOCTL_READ_VARIABLE, &shortRecord, &name));

    // A driver that claims more than it holds.
    ASSERT_TRUE(server.Machine().SetFault("variableOverlong", 35, nullptr));
    ASSERT_EQ(0u, Variable(HEALTH_IOCTL_READ_VARIABLE, "BootCount", {}, &answer));
    EXPECT_EQ(0u, answer.status);
    EXPECT_EQ(40u, answer.length);
}

TEST_F(PlatformDevicesTest, FirmwareTableThroughThePort) {
    sim::CInProcessServer server(R"({"system": {"productName": "Kestrel Board"}})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    // A null buffer asks only for the size, which must be more than the 8-byte header in front of
    // the structures.
    uint32_t size = os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0);
    ASSERT_GT(size, 8u);
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(size, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, buffer.data(), size));
    std::vector<simtest::SmbiosStructure> structures;
    // The walk starts after the 8-byte header.
    ASSERT_TRUE(simtest::WalkSmbios(std::vector<uint8_t>(buffer.begin() + 8, buffer.end()), &structures));
    ASSERT_GE(structures.size(), 2u);
    // The second structure must be type 1 and carry the product name.
    EXPECT_EQ(1, structures[1].type);
    EXPECT_EQ("Kestrel Board", structures[1].String(5));

    // While the fault lasts a size query and the read after it disagree.
    ASSERT_TRUE(server.Machine().SetFault("firmwareTableResizes", 2, nullptr));
    uint32_t first = os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0);
    std::vector<uint8_t> grown(first);
    uint32_t second = os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, grown.data(), first);
    EXPECT_NE(first, second);
    EXPECT_NE(size, first);
    EXPECT_EQ(size, os::GetSystemFirmwareTable(os::FIRMWARE_PROVIDER_RSMB, 0, nullptr, 0));
}

TEST_F(PlatformDevicesTest, HealthDriverCanBeAbsent) {
    sim::CInProcessServer server(R"({"healthDriver": false})");
    ASSERT_TRUE(server.IsRunning()) << server.Error();
    os::CDevice device;
    // With healthDriver false the device does not exist, and opening it fails with 2.
    EXPECT_EQ(2u, device.Open(HEALTH));
}

TEST_F(PlatformDevicesTest, RecordsAndVariablesOutliveTheServer) {
    {
        sim::CInProcessServer server("{}", m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        std::vector<uint8_t> request = HealthRequest(0x21, 2, "first update");
        std::vector<uint8_t> reply(HEALTH_LOG_REQUEST_SIZE, 0);
        ASSERT_EQ(0u, Control(HEALTH, HEALTH_IOCTL_WRITE_LOG, &request, &reply));
        VariableRecord answer;
        // The data has a zero byte inside it, so it has to survive by its length, not as text.
        ASSERT_EQ(0u, Variable(HEALTH_IOCTL_WRITE_VARIABLE, "Ident", {0xDE, 0xAD, 0x00, 0xBE}, &answer));
    }
    {
        sim::CInProcessServer server(std::string(), m_State.string());
        ASSERT_TRUE(server.IsRunning()) << server.Error();
        std::vector<sim::CHealthRecord> records = server.Machine().HealthRecords();
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("first update", records[0].text);
        VariableRecord answer;
        ASSERT_EQ(0u, Variable(HEALTH_IOCTL_READ_VARIABLE, "Ident", {}, &answer));
        EXPECT_EQ((std::vector<uint8_t>{0xDE, 0xAD, 0x00, 0xBE}), answer.data);
    }

    // The status lists both, decoded.
    std::ostringstream out;
    std::ostringstream err;
    // The status command reads the same state directory with no server running. It must list the
    // record and the variable in hex, and must report the system I/O service as not available and
    // the product name.
    ASSERT_EQ(0, sim::SimMain({"status", "--state", m_State.string()}, out, err)) << err.str();
    EXPECT_NE(std::string::npos, out.str().find("2024-03-09 14:05  class 0x21 code 2  first update")) << out.str();
    EXPECT_NE(std::string::npos, out.str().find("Ident (4 bytes) dead00be")) << out.str();
    EXPECT_NE(std::string::npos, out.str().find("mrxsysio: not available")) << out.str();
    EXPECT_NE(std::string::npos, out.str().find("product \"TX360 Gen9\"")) << out.str();
}

// The wire's optional blocks: a direct control's output bytes go to the
// server, an answered input buffer comes back; nothing else changes.
TEST(PlatformWireTest, DirectControlsCarryTheirBuffers) {
    using os::simwire::CWireReader;
    using os::simwire::CWireWriter;
    // Drives CMachine::Dispatch directly with hand-built wire messages, with no server, and
    // removes the state directory at the end.
    fs::path state = fs::temp_directory_path() / ("kestrel-sim-pwire-" + std::to_string(std::random_device()()));
    std::string error;
    nlohmann::json profile = nlohmann::json::object();
    std::unique_ptr<sim::CMachine> machine = sim::CMachine::Open(state.string(), &profile, &error);
    ASSERT_TRUE(machine) << error;
    uint64_t connection = machine->Connect();
    CWireWriter open;
    // An open message is the operation, the device name and a zero byte. The reply starts with a
    // 32-bit error and then the 64-bit handle; the name differs in case from HEALTH and still
    // opens.
    open.U16(static_cast<uint16_t>(os::simwire::Op::OpenDevice));
    open.Text("\\\\.\\Global\\mrxhlth");
    open.U8(0);
    std::vector<uint8_t> reply;
    ASSERT_EQ(sim::CMachine::Verdict::Reply, machine->Dispatch(connection, open.Data(), &reply));
    CWireReader opened(reply);
    ASSERT_EQ(0u, opened.U32());
    uint64_t handle = opened.U64();

    // A control message carries the handle, the code, the input bytes and the output capacity,
    // then any optional blocks; for these direct controls one block holds the output bytes.
    auto control = [&](uint32_t code, const std::vector<uint8_t>& in, uint32_t capacity,
                       const std::vector<std::vector<uint8_t>>& extra) {
        CWireWriter request;
        request.U16(static_cast<uint16_t>(os::simwire::Op::Control));
        request.U64(handle);
        request.U32(code);
        request.Bytes(in.data(), static_cast<uint32_t>(in.size()));
        request.U32(capacity);
        for (const std::vector<uint8_t>& block : extra)
            request.Bytes(block.data(), static_cast<uint32_t>(block.size()));
        reply.clear();
        return machine->Dispatch(connection, request.Data(), &reply);
    };
    std::vector<uint8_t> record(VARIABLE_RECORD_SIZE, 0);
    const std::vector<uint8_t> name = {'N', 'o', 'n', 'e'};
    // A 4-byte name against a capacity of 5, and a second block left over, are both malformed and
    // dropped without a reply.
    EXPECT_EQ(sim::CMachine::Verdict::Drop, control(HEALTH_IOCTL_READ_VARIABLE, record, 5, {name}))
        << "bytes and capacity disagree";
    EXPECT_EQ(sim::CMachine::Verdict::Drop, control(HEALTH_IOCTL_READ_VARIABLE, record, 4, {name, name}))
        << "bytes left over";

    ASSERT_EQ(sim::CMachine::Verdict::Reply, control(HEALTH_IOCTL_READ_VARIABLE, record, 4, {name}));
    CWireReader answer(reply);
    // The reply reads as an error, an empty output block, a 32-bit value, and then the input
    // buffer as the device left it. That buffer is 264 bytes, the 8-byte header plus 256 data
    // bytes, with the not-found status first.
    EXPECT_EQ(0u, answer.U32());
    EXPECT_TRUE(answer.Bytes().empty());
    EXPECT_EQ(0u, answer.U32());
    std::vector<uint8_t> after = answer.Bytes();
    EXPECT_TRUE(answer.Ok() && answer.AtEnd());
    ASSERT_EQ(264u, after.size());
    EXPECT_EQ(sim::VARIABLE_NOT_FOUND, simtest::Le32(&after[0]));

    // A buffered request's answer has no input block.
    ASSERT_EQ(sim::CMachine::Verdict::Reply,
              control(HEALTH_IOCTL_WRITE_LOG, HealthRequest(0x20, 1, "x"), HEALTH_LOG_REQUEST_SIZE, {}));
    CWireReader buffered(reply);
    EXPECT_EQ(0u, buffered.U32());
    // The buffered log control returns its 288 output bytes and, after the second 32-bit value,
    // nothing more.
    EXPECT_EQ(288u, buffered.Bytes().size());
    EXPECT_EQ(0u, buffered.U32());
    EXPECT_TRUE(buffered.Ok() && buffered.AtEnd());

    machine->Disconnect(connection);
    // The machine is released before its state directory is removed.
    machine.reset();
    std::error_code ignored;
    fs::remove_all(state, ignored);
}

}  // namespace

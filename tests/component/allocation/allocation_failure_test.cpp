// A host's whole session with the plug-in (load, the first call, every
// property, Install with its worker flashing the controller, unload) with
// one allocation failing, for every allocation in turn: for N = 1, 2, ...
// the Nth allocation fails (std::bad_alloc from new, null from the
// non-throwing new), until N is past the end of every session seen without
// a failure. The walk is dealt out over separate test cases, each taking
// every SHARDS-th allocation, so that a parallel test run spreads it over
// the cores.
// Every session must end with this process alive, each export answering
// what it answers without a failure or its failure value, and a debug log
// of whole, readable lines that names what a boundary caught.
//
// The plug-in's code is compiled into this program, so that one replaced
// operator new sees all of it and the clock can be virtual. Between
// sessions the process-wide state goes back to what a fresh load of the
// library has, as a host's unload and reload would leave it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "channel/channel_client_testing.h"
#include "component/host_abi.h"
#include "counting_new.h"
#include "flashlib/flash_sim_fixture.h"
#include "flashsteps/flash_steps.h"
#include "foundation/debug_log_testing.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/library_entry.h"
#include "os/process.h"
#include "platform/platform_testing.h"
#include "platform/sysio_driver.h"
#include "support/scratch_dir.h"
#include "test_server.h"

extern "C" uint32_t GetInterfaceVersion(uint32_t* version);
extern "C" uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer);
extern "C" uint32_t Install(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2, void* pointer);

namespace {

const wchar_t FATAL_MESSAGE[] = L"Fatal exception in installation thread!";
constexpr uint32_t PROPERTIES = MRXPROP_SETLOGSTRUCT;
constexpr uint64_t SHARDS = 4;

// The allocation that fails in the session under way, for a crash report.
volatile uint64_t g_FailingAt = 0;

void ReportTermination() {
    std::fprintf(stderr, "terminated with allocation %llu failing\n", static_cast<unsigned long long>(g_FailingAt));
    std::abort();
}

// The host's output function; allocates nothing, as it runs in the session.
int g_OutputCalls = 0;
int CountOutput(const wchar_t*, ...) {
    ++g_OutputCalls;
    return 0;
}

struct Session {
    bool injected = false;
    bool injectedInWorker = false;  // on another thread than the host's
    uint64_t allocations = 0;
    uint32_t interfaceVersion = 0;
    uint32_t properties[PROPERTIES + 1] = {};
    uint32_t installState = 0;
    uint32_t install = 0;
    std::wstring message;
    int outputCalls = 0;
    std::string log;
    bool controllerAccessHalted = false;
};

// The first reason the log is not whole, readable text; empty when it is.
// Line ends are CR LF or LF; the file begins with the banner and ends with
// the unload's line and the closing empty line.
std::string LogFault(const std::string& log) {
    if (log.compare(0, 79, std::string(79, '-')) != 0) return "no banner at the start";
    std::istringstream lines(log);
    std::string line;
    std::string last;
    size_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (char c : line) {
            if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)) {
                return "line " + std::to_string(number) + " is not text: " + line;
            }
        }
        if (!line.empty()) last = line;
    }
    if (log.back() != '\n') return "the last line is cut off";
    if (last != "KestrelInstaller!DllMain: DLL_PROCESS_DETACH") return "the unload's line is not the last: " + last;
    return std::string();
}

// The virtual clock, except that the host's thread does not move it while
// the installation worker does: Install's wait for the worker sleeps in a
// loop that would otherwise let time pass as fast as it spins, and the
// worker's time limits would run out at the scheduler's whim.
class CSessionClock : public os::CVirtualClock {
public:
    // While the host waits in Install, only the worker's sleeps are time:
    // the host's waiting turns would otherwise run the worker's time limits
    // out whenever the worker is slow in real time (a loaded machine, a
    // sanitizer).
    void SetHostWaiting(bool waiting) { m_HostWaiting = waiting; }

    void Sleep(uint32_t milliseconds) override {
        if (m_HostWaiting && std::this_thread::get_id() == m_Host) {
            std::this_thread::yield();
            return;
        }
        os::CVirtualClock::Sleep(milliseconds);
    }

private:
    const std::thread::id m_Host = std::this_thread::get_id();
    std::atomic<bool> m_HostWaiting{false};
};

class AllocationFailure : public ::testing::TestWithParam<uint64_t> {
protected:
    void SetUp() override {
        os::SetClock(&m_Clock);
        // The system I/O driver's file lies beside this program.
        const std::wstring program = os::GetModuleFileName();
        const std::wstring sysio = program.substr(0, program.find_last_of(L'\\') + 1) + L"mrxsysio64.sys";
        std::filesystem::create_directories(m_Scratch.Native("pkg"));
        ASSERT_TRUE(os::CopyFile(sysio.c_str(), (m_Scratch.DrivePath("pkg") + L"\\mrxsysio64.sys").c_str(), false));
        os::SetModuleFileNameForTesting(m_Scratch.DrivePath("pkg") + L"\\host");
        m_Scratch.Write("pkg/vq000001.xml", flashsim::PackageXml("3.4"));
        m_Scratch.Write("pkg/firmware.ini", flashsim::Ini());
        m_Scratch.Write("pkg/image.hex", flashsim::MakeImage(3, 4, 1).text);
        m_LogPath = m_Scratch.Native("flash.debug.log").string();
        os::SetEnvironmentVariable("ZVFLASHLOG", m_LogPath.c_str());
        m_PreviousTerminate = std::set_terminate(ReportTermination);
    }
    void TearDown() override {
        std::set_terminate(m_PreviousTerminate);
        ResetDebugLogForTesting();
        os::SetEnvironmentVariable("ZVFLASHLOG", nullptr);
        os::SetModuleFileNameForTesting(L"");
        os::SetClock(nullptr);
    }

    // What the host does with the library, from load to unload. As for a
    // host, an exception that left the plug-in would end the process.
    static void Host(CTestServer* server, CSessionClock* clock, wchar_t* message, Session* session) noexcept {
        OnLibraryAttach();
        server->BeforeExport();
        uint32_t version = 0;
        session->interfaceVersion = GetInterfaceVersion(&version);
        MrxInstallState buffer;
        for (uint32_t property = 1; property <= PROPERTIES; ++property) {
            server->BeforeExport();
            session->properties[property] = GetProperty(property, &buffer, 0, nullptr);
            if (property == MRXPROP_INSTALLSTATE) session->installState = buffer.state;
        }
        server->BeforeExport();
        clock->SetHostWaiting(true);
        session->install = Install(0, CountOutput, message, 0, nullptr);
        clock->SetHostWaiting(false);
        OnLibraryDetach();
    }

    // One session with the failAt-th allocation failing (0: none).
    Session Run(uint64_t failAt) {
        Session session;
        // What a fresh load of the library starts from.
        std::filesystem::remove(m_LogPath);
        ResetDebugLogForTesting();
        SetChannelDriverForTesting(nullptr);
        ResetSystemRomFamilyForTesting();
        g_SysioInstalled = false;
        std::string error;
        std::unique_ptr<CTestServer> server = StartTestServer(m_Scratch.Native("server"), &error);
        if (!server) {
            ADD_FAILURE() << "no server: " << error;
            return session;
        }

        g_OutputCalls = 0;
        wchar_t message[MRX_TEXT_CHARS];
        std::wmemset(message, L'#', MRX_TEXT_CHARS);
        g_FailingAt = failAt;
        allocation::Arm(failAt);
        Host(server.get(), &m_Clock, message, &session);
        allocation::Disarm();
        session.injected = allocation::Injected();
        session.injectedInWorker = allocation::InjectedElsewhere();
        session.allocations = allocation::Counted();
        session.controllerAccessHalted = server->ControllerAccessHalted();
        server.reset();

        message[MRX_TEXT_CHARS - 1] = L'\0';
        session.message = message;
        session.outputCalls = g_OutputCalls;
        std::ifstream file(m_LogPath, std::ios::binary);
        session.log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return session;
    }

    CSessionClock m_Clock;
    CScratchDir m_Scratch;
    std::string m_LogPath;
    std::terminate_handler m_PreviousTerminate = nullptr;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the boundaries caught over the walk.
struct Tally {
    int exports = 0;
    int worker = 0;
};

// The first thing wrong with a session, measured against one without
// failure; empty when there is none.
std::string SessionFault(const Session& session, const Session& baseline, Tally* tally) {
    auto answered = [](const char* what, uint32_t result) {
        return std::string(what) + " answered " + std::to_string(result);
    };
    if (session.interfaceVersion != baseline.interfaceVersion && session.interfaceVersion != 0) {
        return answered("GetInterfaceVersion", session.interfaceVersion);
    }
    for (uint32_t property = 1; property <= PROPERTIES; ++property) {
        if (session.properties[property] != baseline.properties[property] && session.properties[property] != 0) {
            return answered(("GetProperty " + std::to_string(property)).c_str(), session.properties[property]);
        }
    }
    if (session.install != baseline.install && session.install != MRXINSTALL_FAILED) {
        return answered("Install", session.install);
    }
    const std::string fault = LogFault(session.log);
    if (!fault.empty()) return "the log is broken: " + fault;
    // A resume that itself ran out of memory could do no more; any other
    // way out of the update gives the access back.
    if (session.controllerAccessHalted && !Contains(session.log, GetFlashStep(FlashStep::Resuming).logLine)) {
        return "the management processor's access to the controller stayed halted";
    }

    std::istringstream lines(session.log);
    std::string line;
    std::string previous;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A component cut short in its construction or initialisation goes
        // at once, with the driver.
        if (Contains(previous, "KestrelInstaller!Initialize: C++ exception") &&
            line != "KestrelInstaller!Cleanup: Deleting CKestrelComponent" &&
            line != "KestrelInstaller!Initialize: Can't allocate CKestrelComponent object") {
            return "a half made component stayed: " + line;
        }
        previous = line;
        if (!Contains(line, "C++ exception")) continue;
        // Whatever a boundary caught is named, and is what failed here.
        if (!Contains(line, ": C++ exception: std::bad_alloc")) return "caught something else: " + line;
        if (Contains(line, "CComponent::InstallThread:")) {
            ++tally->worker;
            if (session.install != MRXINSTALL_FAILED || session.message != FATAL_MESSAGE || session.outputCalls != 1) {
                return "the worker's failure did not reach the host as a caught fault";
            }
        } else if (Contains(line, "KestrelInstaller!")) {
            ++tally->exports;
        }
    }
    return std::string();
}

TEST_P(AllocationFailure, EverySessionEndsWithTheHostAliveAndTheLogWhole) {
    const uint64_t shard = GetParam();
    const Session baseline = Run(0);
    ASSERT_FALSE(baseline.injected);
    ASSERT_EQ(1u, baseline.interfaceVersion) << baseline.log;
    ASSERT_EQ(MRXSTATE_INSTALLEDOLDER, baseline.installState) << baseline.log;
    ASSERT_EQ(MRXINSTALL_UPDATED, baseline.install) << baseline.log;
    ASSERT_EQ("", LogFault(baseline.log)) << baseline.log;
    ASSERT_FALSE(Contains(baseline.log, "C++ exception")) << baseline.log;

    const auto start = std::chrono::steady_clock::now();
    Tally tally;
    int workerPoints = 0;
    // Sessions that ended before their failing allocation. The walk goes
    // on to the end of the longest session this shard saw without failure,
    // should one take a shorter way.
    int unreached = 0;
    uint64_t walked = 0;
    uint64_t longest = baseline.allocations;
    for (uint64_t failAt = 1 + shard; failAt <= longest; failAt += SHARDS) {
        ++walked;
        const Session session = Run(failAt);
        if (session.injectedInWorker) ++workerPoints;
        if (!session.injected) {
            ++unreached;
            if (session.allocations > longest) longest = session.allocations;
        }
        const std::string fault = SessionFault(session, baseline, &tally);
        // The first faulty session is enough: the rest would mostly repeat it.
        ASSERT_EQ("", fault) << "allocation " << failAt << " failing\n" << session.log;
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::duration<double>>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "allocation points walked: %llu, every %llu-th from %llu (%d of them in the installation worker, "
        "%d not reached) in %.1f s; caught by the exports %d times, by the worker %d times\n",
        static_cast<unsigned long long>(walked), static_cast<unsigned long long>(SHARDS),
        static_cast<unsigned long long>(shard + 1), workerPoints, unreached, seconds, tally.exports, tally.worker);
    // The walk went through the exports and through the worker.
    EXPECT_GT(tally.exports, 0);
    EXPECT_GT(workerPoints, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, AllocationFailure, ::testing::Range<uint64_t>(0, SHARDS));

}  // namespace

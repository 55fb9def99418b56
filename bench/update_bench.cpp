// A whole update in real time: the plug-in's component, in this process,
// flashes the sample package's Beryl image into the simulated server's
// controller (profile beryl.json), and its wall time stands beside the sum of
// the pauses the code asks for on the way (the management processor's
// liveness check and halt settle, the unlock's and the reset's settle and
// state polls, each record's program polls, retry pauses). That sum is taken
// from the clock itself: every os::Sleep of the installation worker, counted
// as it happens. What is left over is the plug-in's own work, the transport
// and the simulated server together.
//
// Timed: CComponent::Install, which starts the worker and pumps messages on
// this thread, 100 ms between looks at the worker's done flag, until it ends.
// The worker's own span is printed too; the difference is that look's delay.
//
// --cadence=fixed|adaptive|stall: instead, one update of a 16 KiB image
// (1,024 records of 16 bytes) against a controller that programs a record
// in 4 ms (profile key programMs; "stall": it does not answer meanwhile),
// with the package polling every 100 ms (fixed) or from a first pause of
// --first_poll ms (default 4, [firmware].firstpoll). It prints one row:
// the record phase (the first record's arrival at the controller to the
// last's, over N - 1 intervals, times N), the whole Install, and one status
// register read through the channel as the transport's round trip.
// --cadence_table runs the three cadences, each in a process of its own,
// and prints their table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel_interface.h"
#include "channel/smif.h"
#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
#include "platform/sysio_driver.h"
#include "plugin_rig.h"
#include "powermicro/hex_text.h"
#include "powermicro/power_micro.h"
#include "sim/board/power_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* FAMILY_NAME = "beryl";
constexpr const char* PROFILE = "beryl";
constexpr double GOAL_PERCENT = 2.0;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times the installation worker from its start to its end.
class CTimedComponent : public CKestrelComponent {
public:
    void InstallWorker(InstallArgs* args) override {
        const Clock::time_point start = Clock::now();
        CKestrelComponent::InstallWorker(args);
        m_WorkerMs = MillisecondsSince(start);
    }
    double m_WorkerMs = 0.0;
};

int DiscardOutput(const wchar_t*, ...) { return 0; }

struct CResult {
    bool done = false;
    double installMs = 0.0;
    double workerMs = 0.0;
    std::map<uint32_t, uint64_t> workerSleeps;
    std::map<uint32_t, uint64_t> hostSleeps;
    double overshootMs = 0.0;
    uint32_t programPolls = 0;
    double recordPhaseMs = 0.0;
};

// The cadence run of --cadence, if any.
constexpr uint32_t CADENCE_RECORDS = 1024;
constexpr uint32_t CADENCE_PROGRAM_MS = 4;
constexpr uint32_t FLOOR_READS = 500;
bool g_Cadence = false;

// Watches the controller's count of programmed records from its own thread:
// when the first and the last record arrived.
class CRecordWatch {
public:
    void Start(bench::CPluginRig& rig, uint32_t records) {
        m_Stop = false;
        m_Thread = std::thread([this, &rig, records] {
            const sim::CI2cDeviceProfile& device = rig.Server().Machine().Profile().i2c.at(0);
            while (!m_Stop) {
                uint32_t taken = 0;
                rig.Server().Machine().WithPowerController(
                    device.bus, device.address, [&](sim::CPowerController& c) { taken = c.RecordsProgrammed(); });
                const Clock::time_point now = Clock::now();
                if (taken >= 1 && m_First == Clock::time_point()) m_First = now;
                if (taken >= records && m_Last == Clock::time_point()) m_Last = now;
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        });
    }
    // The record phase as N intervals, ms; 0 when it was not seen whole.
    double Stop(uint32_t records) {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
        if (m_First == Clock::time_point() || m_Last == Clock::time_point() || records < 2) return 0.0;
        return std::chrono::duration<double, std::milli>(m_Last - m_First).count() * records / (records - 1);
    }

private:
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    Clock::time_point m_First, m_Last;
};

bench::CPluginRig* g_pRig = nullptr;
CResult g_Result;

// The controller after the update: running its firmware at the offered
// version, every data record of the image programmed.
bool ControllerUpdated(const std::wstring& offered, uint32_t* programPolls, std::string* why) {
    const sim::CI2cDeviceProfile& device = g_pRig->Server().Machine().Profile().i2c.at(0);
    bool bootLoader = true;
    uint16_t status = 0;
    uint32_t records = 0;
    g_pRig->Server().Machine().WithPowerController(device.bus, device.address, [&](sim::CPowerController& controller) {
        bootLoader = controller.BootLoaderRunning();
        status = controller.PeekRegister(sim::CPowerController::STATUS_REGISTER);
        records = controller.RecordsProgrammed();
        *programPolls = controller.Settings().programPolls;
    });
    const std::wstring running = std::to_wstring(status >> 12 & 0xF) + L"." + std::to_wstring(status >> 8 & 0xF);
    if (bootLoader || running != offered) {
        *why = "the controller does not run the offered firmware";
        return false;
    }
    if (records != g_pRig->ImageDataRecords()) {
        *why = "the controller took " + std::to_string(records) + " records of " +
               std::to_string(g_pRig->ImageDataRecords());
        return false;
    }
    return true;
}

void BM_WholeUpdate(benchmark::State& state) {
    // What the first export call does, untimed.
    if (!InstallSysioDriver()) {
        state.SkipWithError("the system I/O driver did not start");
        return;
    }
    std::unique_ptr<CTimedComponent> component(new CTimedComponent);
    component->ParseCmdLine(CWString(L"kestrel-host.exe "));
    component->Initialize();
    wchar_t offered[MRX_TEXT_CHARS] = L"";
    component->GetProperty(MRXPROP_VERSIONNEW, offered, MRX_TEXT_CHARS, nullptr);
    if (!component->CanInstall()) {
        MrxInstallState installState{};
        component->GetInstallState(&installState);
        std::fprintf(stderr, "update_bench: install state %u: %ls\n", static_cast<unsigned>(installState.state),
                     installState.message);
        state.SkipWithError("the component does not allow an installation");
    }

    for (auto _ : state) {
        if (!component->CanInstall()) break;
        wchar_t message[MRX_TEXT_CHARS] = L"";
        g_pRig->Clock().MarkHost();
        CRecordWatch watch;
        if (g_Cadence) watch.Start(*g_pRig, g_pRig->ImageDataRecords());
        const Clock::time_point start = Clock::now();
        const uint32_t result = component->Install(0, DiscardOutput, message, 0, nullptr);
        g_Result.installMs = MillisecondsSince(start);
        g_Result.recordPhaseMs = watch.Stop(g_pRig->ImageDataRecords());
        g_Result.workerMs = component->m_WorkerMs;
        g_Result.workerSleeps = g_pRig->Clock().OtherSleeps();
        g_Result.hostSleeps = g_pRig->Clock().HostSleeps();
        g_Result.overshootMs = g_pRig->Clock().OtherOvershootMs();
        std::string why;
        if (result != MRXINSTALL_UPDATED) {
            std::fprintf(stderr, "update_bench: Install returned %u: %ls\n", static_cast<unsigned>(result), message);
            state.SkipWithError("the update failed");
        } else if (!ControllerUpdated(offered, &g_Result.programPolls, &why)) {
            state.SkipWithError(why.c_str());
        } else {
            g_Result.done = true;
            state.counters["prescribed_ms"] = static_cast<double>(bench::SumMs(g_Result.workerSleeps));
        }
    }
    component.reset();
    RemoveSysioDriver();
}

const char* WaitName(uint32_t milliseconds) {
    switch (milliseconds) {
        case SMIF_HALT_SETTLE_MS:
            return "halt settle";
        case 4000:
            return "liveness check pauses";
        case 2000:
            return "unlock and reset settle, liveness retry";
        case 500:
            return "unlock and reset state polls";
        case 100:
            return "record program polls";
        case 50:
            return "retry pauses";
        default:
            return "";
    }
}

void PrintTable() {
    const CResult& r = g_Result;
    const double prescribed = static_cast<double>(bench::SumMs(r.workerSleeps));
    std::printf(
        "\nWhole update of %s.hex (%u data records), profile %s.json (%u \"in progress\" answers per "
        "record), real time\n",
        FAMILY_NAME, g_pRig->ImageDataRecords(), PROFILE, static_cast<unsigned>(r.programPolls));
    std::printf("| waits the worker was told to make | length, ms | count | ms |\n|---|---|---|---|\n");
    for (auto it = r.workerSleeps.rbegin(); it != r.workerSleeps.rend(); ++it) {
        std::printf("| %s | %u | %llu | %llu |\n", WaitName(it->first), static_cast<unsigned>(it->first),
                    static_cast<unsigned long long>(it->second),
                    static_cast<unsigned long long>(uint64_t{it->first} * it->second));
    }
    std::printf("| prescribed, sum | | | %.0f |\n\n", prescribed);

    std::printf("| measured | ms | over prescribed, ms | overhead | goal |\n|---|---|---|---|---|\n");
    std::printf("| Install (worker and the host's wait) | %.1f | %.1f | %.2f%% | <= %.0f%% |\n", r.installMs,
                r.installMs - prescribed, 100.0 * (r.installMs - prescribed) / prescribed, GOAL_PERCENT);
    std::printf("| installation worker alone | %.1f | %.1f | %.2f%% | |\n", r.workerMs, r.workerMs - prescribed,
                100.0 * (r.workerMs - prescribed) / prescribed);
    std::printf("\nOf the worker's %.1f ms beyond its waits, the system's sleeps running long took %.1f ms.\n",
                r.workerMs - prescribed, r.overshootMs);
    uint64_t hostPauses = 0;
    for (const auto& sleep : r.hostSleeps) hostPauses += sleep.second;
    std::printf("The host's thread meanwhile: %llu pauses, %llu ms in all (it looks at the worker every 100 ms).\n",
                static_cast<unsigned long long>(hostPauses),
                static_cast<unsigned long long>(bench::SumMs(r.hostSleeps)));
}

// The image of the cadence runs: 1,024 records of 16 bytes from address 0,
// the version word of the sample package's 3.4 at 0x0FFE.
std::string CadenceImage() {
    std::string text;
    for (uint32_t record = 0; record < CADENCE_RECORDS; ++record) {
        const uint16_t address = static_cast<uint16_t>(record * 16);
        std::vector<uint8_t> data(16);
        for (uint32_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(address * 7 + i);
        if (address == 0x0FF0) {
            data[14] = 4;
            data[15] = 3;
        }
        text += Record(0x00, address, data) + "\r\n";
    }
    return text + END_RECORD + "\r\n";
}

// One status register read through a channel of its own, ms on average.
double RoundTripMs() {
    std::unique_ptr<CChannelInterface> channel(new CChannelInterface);
    std::unique_ptr<CPowerMicro> micro(new CPowerMicro(*channel));
    if (!micro->SetControllerType(PWRMICRO_TYPE_BERYL)) return 0.0;
    const Clock::time_point start = Clock::now();
    for (uint32_t read = 0; read < FLOOR_READS; ++read) {
        if (!micro->ReadRegister(PWRMICRO_REG_STATUS_REGISTER, nullptr)) return 0.0;
    }
    return MillisecondsSince(start) / FLOOR_READS;
}

const char* Argument(int argc, char** argv, const char* name) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') return argv[i] + length + 1;
        if (std::strcmp(argv[i], name) == 0) return "";
    }
    return nullptr;
}

// Runs each cadence in a process of its own and prints their rows as one table.
int CadenceTable(const char* program, const char* firstPoll) {
    double load[3] = {0, 0, 0};
    if (std::FILE* loadFile = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(loadFile, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(loadFile);
    }
    std::printf(
        "\n%u records of 16 bytes, the controller programs one in %u ms; real time; load before: %.2f "
        "%.2f %.2f\n",
        static_cast<unsigned>(CADENCE_RECORDS), static_cast<unsigned>(CADENCE_PROGRAM_MS), load[0], load[1], load[2]);
    std::printf(
        "| cadence | record phase (s) | whole update (s) | per record vs %u ms + one transport round trip |\n"
        "|---|---|---|---|\n",
        static_cast<unsigned>(CADENCE_PROGRAM_MS));
    int failures = 0;
    for (const char* cadence : {"fixed", "adaptive", "stall"}) {
        std::string command = std::string(program) + " --cadence=" + cadence;
        if (firstPoll != nullptr) command += std::string(" --first_poll=") + firstPoll;
        command += " 2>/dev/null";
        std::FILE* child = popen(command.c_str(), "r");
        char line[512];
        bool found = false;
        while (child != nullptr && std::fgets(line, sizeof line, child) != nullptr) {
            if (std::strncmp(line, "| ", 2) == 0 && std::strstr(line, cadence) != nullptr) {
                std::fputs(line, stdout);
                found = true;
            }
        }
        if (child == nullptr || pclose(child) != 0 || !found) {
            std::printf("| %s | failed | | |\n", cadence);
            ++failures;
        }
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* firstPollText = Argument(argc, argv, "--first_poll");
    if (Argument(argc, argv, "--cadence_table") != nullptr) return CadenceTable(argv[0], firstPollText);
    const char* cadence = Argument(argc, argv, "--cadence");
    bench::CPluginRig rig;
    std::string cadenceName;
    if (cadence != nullptr) {
        const std::string name = cadence;
        const std::string firstPoll = firstPollText != nullptr ? firstPollText : "4";
        if (name != "fixed" && name != "adaptive" && name != "stall") {
            std::fprintf(stderr, "update_bench: --cadence is fixed, adaptive or stall\n");
            return 2;
        }
        g_Cadence = true;
        cadenceName = name == "fixed" ? "fixed, 100 ms" : name + ", firstpoll=" + firstPoll;
        rig.Vary(CadenceImage(), name == "fixed" ? "" : "firstpoll=" + firstPoll + "\n",
                 "{\"programPolls\": 0, \"programMs\": " + std::to_string(CADENCE_PROGRAM_MS) +
                     ", \"programStall\": " + (name == "stall" ? "true" : "false") + "}");
    }
    if (!rig.Start(FAMILY_NAME, PROFILE)) {
        std::fprintf(stderr, "update_bench: %s\n", rig.Error().c_str());
        return 1;
    }
    g_pRig = &rig;
    benchmark::RegisterBenchmark("update/whole", BM_WholeUpdate)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_Result.done && g_Cadence) {
        const double floorMs = RoundTripMs();
        const double perRecord = g_Result.recordPhaseMs / g_pRig->ImageDataRecords();
        const double bound = CADENCE_PROGRAM_MS + floorMs;
        std::printf("| %s | %.2f | %.2f | %.2f ms vs %.2f ms (round trip %.3f ms): %.2f x |\n", cadenceName.c_str(),
                    g_Result.recordPhaseMs / 1000.0, g_Result.installMs / 1000.0, perRecord, bound, floorMs,
                    perRecord / bound);
    } else if (g_Result.done) {
        PrintTable();
    }
    g_pRig = nullptr;
    return g_Result.done ? 0 : 1;
}

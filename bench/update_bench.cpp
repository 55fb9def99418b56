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
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "channel/smif.h"
#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
#include "platform/sysio_driver.h"
#include "plugin_rig.h"
#include "sim/board/power_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kFamily = "beryl";
constexpr const char* kProfile = "beryl";
constexpr double kGoalPercent = 2.0;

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
        status = controller.PeekRegister(sim::CPowerController::kStatusRegister);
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
        const Clock::time_point start = Clock::now();
        const uint32_t result = component->Install(0, DiscardOutput, message, 0, nullptr);
        g_Result.installMs = MillisecondsSince(start);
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
        case SMIF_HALT_SETTLE_MS: return "halt settle";
        case 4000: return "liveness check pauses";
        case 2000: return "unlock and reset settle, liveness retry";
        case 500: return "unlock and reset state polls";
        case 100: return "record program polls";
        case 50: return "retry pauses";
        default: return "";
    }
}

void PrintTable() {
    const CResult& r = g_Result;
    const double prescribed = static_cast<double>(bench::SumMs(r.workerSleeps));
    std::printf("\nWhole update of %s.hex (%u data records), profile %s.json (%u \"in progress\" answers per "
                "record), real time\n",
                kFamily, g_pRig->ImageDataRecords(), kProfile, static_cast<unsigned>(r.programPolls));
    std::printf("| waits the worker was told to make | length, ms | count | ms |\n|---|---|---|---|\n");
    for (auto it = r.workerSleeps.rbegin(); it != r.workerSleeps.rend(); ++it) {
        std::printf("| %s | %u | %llu | %llu |\n", WaitName(it->first), static_cast<unsigned>(it->first),
                    static_cast<unsigned long long>(it->second),
                    static_cast<unsigned long long>(uint64_t{it->first} * it->second));
    }
    std::printf("| prescribed, sum | | | %.0f |\n\n", prescribed);

    std::printf("| measured | ms | over prescribed, ms | overhead | goal |\n|---|---|---|---|---|\n");
    std::printf("| Install (worker and the host's wait) | %.1f | %.1f | %.2f%% | <= %.0f%% |\n", r.installMs,
                r.installMs - prescribed, 100.0 * (r.installMs - prescribed) / prescribed, kGoalPercent);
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

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::CPluginRig rig;
    if (!rig.Start(kFamily, kProfile)) {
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
    if (g_Result.done) PrintTable();
    g_pRig = nullptr;
    return g_Result.done ? 0 : 1;
}

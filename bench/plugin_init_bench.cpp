// The plug-in's initialisation: the first export call, which starts the
// system I/O driver, creates the component and initialises it up to its
// install state (package description, firmware.ini, this server's
// eligibility, the management processor's channel and status, the
// controller's type and version, the image), against the in-process
// simulated server with the sample Beryl package. The exports are compiled
// into this program, so the library's unload (OnLibraryDetach) cleans up
// between rounds, and the process-wide caches (ROM family, channel driver
// mode) are forgotten as well: every round is a first call.
//
// The time reported is the wall time less the pauses the code asked for on
// the clock (counted by it), so it is the plug-in's own work, the transport
// and the simulated server's answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "channel/channel_client_testing.h"
#include "component/host_abi.h"
#include "os/library_entry.h"
#include "platform/platform_testing.h"
#include "plugin_rig.h"

extern "C" uint32_t GetInterfaceVersion(uint32_t* version);
extern "C" uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer);

namespace {

constexpr int ROUNDS = 25;
constexpr double GOAL_MS = 50.0;

bench::CPluginRig* g_pRig = nullptr;

struct CRound {
    double wallMs;
    double sleptMs;
    double ownMs() const { return wallMs - sleptMs; }
};
std::vector<CRound> g_Rounds;

void BM_FirstExportCall(benchmark::State& state) {
    for (auto _ : state) {
        ResetSystemRomFamilyForTesting();
        SetChannelDriverForTesting(nullptr);
        g_pRig->Clock().MarkHost();

        const auto start = std::chrono::steady_clock::now();
        uint32_t version = 0;
        const uint32_t ready = GetInterfaceVersion(&version);
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const double sleptMs = static_cast<double>(g_pRig->Clock().HostSleptMs() + g_pRig->Clock().OtherSleptMs());
        state.SetIterationTime((wallMs - sleptMs) / 1000.0);

        // The initialisation must have gone all the way: the sample server's
        // controller runs older firmware than the package offers.
        MrxInstallState installState{};
        const bool answered = ready == 1 && GetProperty(MRXPROP_INSTALLSTATE, &installState, 0, nullptr) == 1;
        OnLibraryDetach();
        if (!answered || installState.state != MRXSTATE_INSTALLEDOLDER) {
            std::fprintf(stderr, "plugin_init_bench: install state %u: %ls\n",
                         static_cast<unsigned>(installState.state), installState.message);
            state.SkipWithError("the initialisation did not reach the expected install state");
            return;
        }
        g_Rounds.push_back({wallMs, sleptMs});
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void PrintTable() {
    std::vector<double> own, wall, slept;
    for (const CRound& round : g_Rounds) {
        own.push_back(round.ownMs());
        wall.push_back(round.wallMs);
        slept.push_back(round.sleptMs);
    }
    std::printf("\nFirst export call (GetInterfaceVersion), %zu rounds, sample Beryl package, profile beryl.json\n",
                g_Rounds.size());
    std::printf("| ms | median | min | max | first round | goal |\n|---|---|---|---|---|---|\n");
    std::printf("| wall less prescribed waits | %.2f | %.2f | %.2f | %.2f | < %.0f |\n", Median(own),
                *std::min_element(own.begin(), own.end()), *std::max_element(own.begin(), own.end()), own.front(),
                GOAL_MS);
    std::printf("| wall | %.2f | %.2f | %.2f | %.2f | |\n", Median(wall), *std::min_element(wall.begin(), wall.end()),
                *std::max_element(wall.begin(), wall.end()), wall.front());
    std::printf("| prescribed waits | %.0f | %.0f | %.0f | %.0f | |\n", Median(slept),
                *std::min_element(slept.begin(), slept.end()), *std::max_element(slept.begin(), slept.end()),
                slept.front());
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::CPluginRig rig;
    if (!rig.Start("beryl", "beryl")) {
        std::fprintf(stderr, "plugin_init_bench: %s\n", rig.Error().c_str());
        return 1;
    }
    g_pRig = &rig;
    benchmark::RegisterBenchmark("plugin/first_export_call", BM_FirstExportCall)
        ->Iterations(ROUNDS)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const bool done = g_Rounds.size() == static_cast<size_t>(ROUNDS);
    if (done) PrintTable();
    g_pRig = nullptr;
    return done ? 0 : 1;
}

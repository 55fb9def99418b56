// CPU time per uploaded record: CPowerMicro sends 16-byte records to the
// in-process simulated controller (already in its boot loader) through the
// channel, and every prescribed pause passes on a virtual clock, so what is
// measured is the work of the plug-in, the transport and the simulated
// server together (the process's CPU time, both threads). Beside it, the
// floor: one register read, the smallest transaction. A record costs one
// write and two status reads (one "in progress", one "done"), so three such
// transactions are its floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channel/channel_client_testing.h"
#include "channel/channel_interface.h"
#include "os/clock.h"
#include "powermicro/hex_text.h"
#include "powermicro/power_micro.h"
#include "sim/wire/in_process_server.h"

namespace {

constexpr int RECORDS = 256;

std::string RecordLine(uint16_t address) {
    std::vector<uint8_t> data(16);
    for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(address + i * 13);
    return Record(0x00, address, data) + "\r\n";
}

// The server, the channel and the controller object, set up once.
struct CRig {
    os::CVirtualClock clock;
    std::unique_ptr<sim::CInProcessServer> server;
    std::unique_ptr<CChannelInterface> channel;
    std::unique_ptr<CPowerMicro> micro;
    std::string image;
    std::string error;

    bool Start() {
        os::SetClock(&clock);
        SetChannelDriverForTesting(nullptr);
        server.reset(new sim::CInProcessServer(
            R"({"channelDriver": {"installed": true},
                "i2c": [{"bus": 3, "address": 48, "model": "powerController", "family": "beryl",
                         "bootLoader": true}]})"));
        if (!server->IsRunning()) {
            error = server->Error();
            return false;
        }
        channel.reset(new CChannelInterface);
        micro.reset(new CPowerMicro(*channel));
        if (!micro->SetControllerType(PWRMICRO_TYPE_BERYL) || micro->ReadControllerType() != PWRMICRO_TYPE_BERYL) {
            error = "the simulated controller did not answer";
            return false;
        }
        for (int record = 0; record < RECORDS; ++record) image += RecordLine(static_cast<uint16_t>(record * 16));
        image += std::string(END_RECORD) + "\r\n";
        return true;
    }
    ~CRig() {
        micro.reset();
        channel.reset();
        server.reset();
        os::SetClock(nullptr);
    }
};

CRig* g_pRig = nullptr;

void BM_UploadRecord(benchmark::State& state) {
    for (auto _ : state) {
        if (!g_pRig->micro->FlashHex(g_pRig->image.data(), g_pRig->image.size())) {
            state.SkipWithError("the upload failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}

void BM_RegisterRead(benchmark::State& state) {
    uint16_t value = 0;
    for (auto _ : state) {
        if (!g_pRig->micro->ReadRegister(PWRMICRO_REG_MISC_DATA_REGISTER, &value)) {
            state.SkipWithError("the read failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps each run's CPU time per item (microseconds) for the table.
class CCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) {
                m_Results.push_back({run.benchmark_name(), run.GetAdjustedCPUTime()});
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& prefix) const {
        for (const auto& result : m_Results) {
            if (result.first.rfind(prefix, 0) == 0) return result.second;
        }
        return 0.0;
    }

private:
    std::vector<std::pair<std::string, double>> m_Results;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CRig rig;
    if (!rig.Start()) {
        std::fprintf(stderr, "record_upload_bench: %s\n", rig.error.c_str());
        return 1;
    }
    g_pRig = &rig;
    benchmark::RegisterBenchmark("upload/record_x256", BM_UploadRecord)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("floor/register_read", BM_RegisterRead)
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMicrosecond);
    CCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double perRecord = collector.Get("upload/") / RECORDS;
    const double perRead = collector.Get("floor/");
    std::printf("\n| CPU time, us | per record | register read (floor) | record / 3 reads |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| measured | %.1f | %.1f | %.2f |\n", perRecord, perRead,
                perRead > 0 ? perRecord / (3 * perRead) : 0.0);
    g_pRig = nullptr;
    return 0;
}

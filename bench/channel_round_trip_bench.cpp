// One SMIF round trip (GET_STATUS out, its answer back) through each channel
// driver generation against the simulated server, in-process (socket pair,
// server thread) and across processes (kestrel-sim serve), each beside the
// floor of the same transport: a ping over the same kind of connection to
// the same server. A bare echo over a socket pair, with no server behind it,
// is printed too.
//
// The generation-1 rings live in shared memory; their doorbell is noticed
// when the client arms its receive event, which is one request on the
// connection. A generation-2 packet is one write, whose answer brings the
// response along, and a read that finds it already in the process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "channel/channel_client.h"
#include "channel/channel_client_testing.h"
#include "channel/channel_status.h"
#include "channel/smif.h"
#include "os/local_socket.h"
#include "os/sim_wire.h"
#include "os/simulator.h"
#include "sim/wire/connection.h"
#include "sim/wire/in_process_server.h"

namespace {

std::string ProfileOf(int generation) {
    return "{\"channelDriver\": {\"installed\": true, \"generation\": " + std::to_string(generation) + "}}";
}

// Frames a bare ping and waits for its answer.
bool Ping(os::CLocalSocket& socket) {
    os::simwire::CWireWriter request;
    request.U16(static_cast<uint16_t>(os::simwire::Op::Ping));
    uint32_t length = static_cast<uint32_t>(request.Data().size());
    uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                         static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (!socket.SendAll(header, 4) || !socket.SendAll(request.Data().data(), length)) return false;
    uint8_t answer[4];
    if (!socket.ReceiveAll(answer, 4)) return false;
    uint32_t size = answer[0] | (answer[1] << 8) | (answer[2] << 16) | (static_cast<uint32_t>(answer[3]) << 24);
    std::vector<uint8_t> body(size);
    return size == 0 || socket.ReceiveAll(body.data(), size);
}

// Sends each frame straight back, with no server behind it.
void Echo(os::CLocalSocket socket) {
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t header[4];
        if (!socket.ReceiveAll(header, 4)) return;
        uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
        body.resize(size);
        if (size != 0 && !socket.ReceiveAll(body.data(), size)) return;
        if (!socket.SendAll(header, 4) || (size != 0 && !socket.SendAll(body.data(), size))) return;
    }
}

void BenchmarkPing(benchmark::State& state, os::CLocalSocket* socket) {
    for (auto _ : state) {
        if (!Ping(*socket)) {
            state.SkipWithError("the server did not answer the ping");
            return;
        }
    }
}

void BenchmarkSmif(benchmark::State& state) {
    ChannelLibraryInit();
    ChannelHandle channel = nullptr;
    uint32_t status = ChannelOpen(&channel);
    if (status != 0 || channel == nullptr) {
        state.SkipWithError(ChannelStatusText(status));
        return;
    }
    uint8_t request[SMIF_GET_STATUS_REQUEST_SIZE];
    uint8_t response[SMIF_GET_STATUS_RESPONSE_SIZE];
    uint16_t sequence = 0;
    const uint32_t limit = SMIF_TIME_LIMIT_MS;
    for (auto _ : state) {
        SmifInitRequest(request, sizeof request, SMIFCMD_GET_STATUS);
        SmifPut16(request, SMIF_SEQUENCE_OFFSET, sequence++);
        ChannelSend(channel, request, sizeof request, &status);
        if (status == 0) ChannelRecv(channel, response, sizeof response, &status, &limit);
        if (status != 0) {
            state.SkipWithError(ChannelStatusText(status));
            break;
        }
    }
    ChannelClose(channel);
}

// Keeps each run's time per round trip (microseconds) for the table at the end.
class CCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) {
                m_Microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& name) const {
        auto found = m_Microseconds.find(name);
        return found == m_Microseconds.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_Microseconds;
};

// Registers and runs a round trip and its floor for the driver detected now.
void RunPair(CCollector& collector, const std::string& name, os::CLocalSocket* floorSocket) {
    SetChannelDriverForTesting(nullptr);  // forget the last server's driver mode
    DetectChannelDriver();
    benchmark::RegisterBenchmark((name + "/smif").c_str(), BenchmarkSmif)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/floor").c_str(), BenchmarkPing, floorSocket)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();
}

void InProcess(CCollector& collector, int generation) {
    sim::CInProcessServer server(ProfileOf(generation));
    if (!server.IsRunning()) {
        std::fprintf(stderr, "in-process server: %s\n", server.Error().c_str());
        return;
    }
    // The floor: a second socket pair into the same machine.
    os::CLocalSocket client, served;
    if (!os::CreateSocketPair(&client, &served)) return;
    std::thread serving([&server, &served] { sim::ServeConnection(&server.Machine(), std::move(served)); });
    RunPair(collector, "in-process/generation-" + std::to_string(generation), &client);
    client.Close();
    serving.join();
}

bool ConnectWithin(os::CLocalSocket* socket, const std::string& path, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 10) {
        if (socket->Connect(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AcrossProcesses(CCollector& collector, int generation, const std::string& scratch) {
    std::string state = scratch + "/generation-" + std::to_string(generation);
    std::string profile = state + ".json";
    if (FILE* file = std::fopen(profile.c_str(), "w")) {
        std::fputs(ProfileOf(generation).c_str(), file);
        std::fclose(file);
    }
    std::string serve = std::string("'") + KESTREL_SIM_PROGRAM + "' serve --state '" + state + "' --profile '" +
                        profile + "' >/dev/null 2>&1 &";
    if (std::system(serve.c_str()) != 0) return;
    std::string socketPath = state + "/" + os::SIMULATOR_SOCKET_NAME;
    os::CLocalSocket port, floor;
    if (ConnectWithin(&port, socketPath, 10000) && floor.Connect(socketPath)) {
        os::UseSimulatorConnection(std::move(port), state);
        RunPair(collector, "processes/generation-" + std::to_string(generation), &floor);
        os::UseSimulatorConnection(os::CLocalSocket(), std::string());
    } else {
        std::fprintf(stderr, "kestrel-sim serve did not listen on %s\n", socketPath.c_str());
    }
    std::string stop = std::string("'") + KESTREL_SIM_PROGRAM + "' stop --state '" + state + "' >/dev/null 2>&1";
    std::system(stop.c_str());
}

}  // namespace

// The transport alone: a frame to a thread that echoes it.
void BareEcho(CCollector& collector) {
    os::CLocalSocket client, served;
    if (!os::CreateSocketPair(&client, &served)) return;
    std::thread echo(Echo, std::move(served));
    benchmark::RegisterBenchmark("in-process/bare-echo", BenchmarkPing, &client)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::ClearRegisteredBenchmarks();
    client.Close();
    echo.join();
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CCollector collector;
    BareEcho(collector);
    for (int generation : {2, 1}) InProcess(collector, generation);

    std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("kestrel-bench-" + std::to_string(std::random_device()()));
    std::error_code error;
    if (std::filesystem::create_directory(scratch, error)) {
        for (int generation : {2, 1}) AcrossProcesses(collector, generation, scratch.string());
        std::filesystem::remove_all(scratch, error);
    }

    std::printf("\n%-36s %12s %12s %8s %8s\n", "SMIF round trip", "us", "floor us", "ratio", "goal");
    for (const char* where : {"in-process", "processes"}) {
        for (int generation : {1, 2}) {
            std::string name = std::string(where) + "/generation-" + std::to_string(generation);
            double smif = collector.Get(name + "/smif");
            double floor = collector.Get(name + "/floor");
            double ratio = floor > 0 ? smif / floor : 0.0;
            std::printf("%-36s %12.2f %12.2f %8.2f %8s\n", name.c_str(), smif, floor, ratio,
                        generation == 1 ? "<= 2.0" : "<= 1.5");
        }
    }
    std::printf("%-36s %12.2f  (a socket pair and an echoing thread, no server)\n", "in-process/bare-echo",
                collector.Get("in-process/bare-echo"));
    benchmark::Shutdown();
    return 0;
}

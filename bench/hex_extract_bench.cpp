// The Intel HEX worker in extract mode (the image check of every install)
// over a large synthetic image, beside srec_cat converting the same text to
// the same 64 KiB binary. The image: 16-byte data records, the first window
// below 64 KiB and most of them under non-zero extended linear addresses,
// and an end record.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "os/process.h"
#include "powermicro/hex_worker.h"

namespace {

// The worker's output buffer and srec_cat's crop both cover these 65536 bytes: the first window
// only.
constexpr size_t IMAGE_SIZE = 65536;
constexpr uint32_t RECORD_DATA = 16;
constexpr uint32_t LOW_WINDOW_END = 0xFF00;  // below the worker's last-byte limit
// 160 windows of 65536 bytes put 10,485,760 bytes of data records above the first window.
constexpr uint32_t UPPER_WINDOWS = 160;      // 10 MiB above the first 64 KiB

struct CImage {
    std::string text;
    size_t records = 0;
};

// Encodes one record as ':' and hex pairs for the count, the big-endian address, the type, the
// data and a checksum, then CRLF. The checksum makes all bytes sum to zero modulo 256: the end
// record's bytes 00 00 00 01 sum to 1, so its checksum is FF and it reads ':00000001FF'.
void AppendRecord(CImage* image, uint8_t type, uint16_t address, const uint8_t* data, uint32_t count) {
    static const char digits[] = "0123456789ABCDEF";
    // Room for four header bytes, up to 255 data bytes and the checksum; count must stay within
    // 255.
    uint8_t bytes[5 + 255] = {static_cast<uint8_t>(count), static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address), type};
    uint8_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) bytes[4 + i] = data[i];
    for (uint32_t i = 0; i < 4 + count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    bytes[4 + count] = static_cast<uint8_t>(0x100 - sum);
    std::string& text = image->text;
    text += ':';
    for (uint32_t i = 0; i < 5 + count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    text += "\r\n";
    ++image->records;
}

// The fixed seed gives the same text on every run. There are 4080 low data records, 160 × 4096
// upper ones, 161 extended-address records and the end record, 659,602 in all. At 45 characters
// per data record that is about 29.7 MB, within the 32 MiB reserved.
CImage MakeImage() {
    std::mt19937 random(4);
    CImage image;
    image.text.reserve(32u << 20);
    uint8_t data[RECORD_DATA];
    auto fill = [&] {
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    };
    const uint8_t zero[2] = {0, 0};
    AppendRecord(&image, 0x04, 0, zero, 2);
    // Stops short of LOW_WINDOW_END, so this window's last record covers 0xFEF0 to 0xFEFF.
    for (uint32_t at = 0; at < LOW_WINDOW_END; at += RECORD_DATA) {
        fill();
        AppendRecord(&image, 0x00, static_cast<uint16_t>(at), data, RECORD_DATA);
    }
    for (uint32_t upper = 1; upper <= UPPER_WINDOWS; ++upper) {
        // The window number goes out high byte first: upper 1 gives data 00 01, and its records
        // land at 0x10000 to 0x1FFFF.
        const uint8_t address[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        AppendRecord(&image, 0x04, 0, address, 2);
        for (uint32_t at = 0; at < 0x10000; at += RECORD_DATA) {
            fill();
            AppendRecord(&image, 0x00, static_cast<uint16_t>(at), data, RECORD_DATA);
        }
    }
    AppendRecord(&image, 0x01, 0, nullptr, 0);
    return image;
}

// Built once, on the first call, and shared by main and every benchmark pass.
const CImage& Image() {
    static const CImage image = MakeImage();
    return image;
}

// Each pass hands the whole text and a 64 KiB buffer to the worker. A refusal ends the benchmark
// with an error, so a failure is never timed.
void BenchmarkExtract(benchmark::State& state) {
    const std::string& text = Image().text;
    std::vector<uint8_t> buffer(IMAGE_SIZE);
    for (auto _ : state) {
        if (!RunHexWorker(text.data(), text.size(), nullptr, buffer.data(), buffer.size())) {
            state.SkipWithError("the worker refused the image");
            return;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    // Counts HEX text, not output bytes, so this rate matches the table's MB/s column.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Keeps the fastest seconds per pass over all iteration runs. Aggregate, empty and failed runs are
// skipped, and zero means no run was recorded.
class CCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The best repetition: the machine's other work only ever slows a run.
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
            // For example, 3 s accumulated over 30 iterations gives 0.1 s per pass.
            const double seconds = run.real_accumulated_time / run.iterations;
            if (m_Seconds == 0 || seconds < m_Seconds) m_Seconds = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double m_Seconds = 0;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    // Sends the product's log to /dev/null before anything can log.
    os::SetEnvironmentVariable("ZVFLASHLOG", "/dev/null");
    benchmark::Initialize(&argc, argv);
    const std::string& text = Image().text;
    std::printf("image: %.1f MB of HEX text, %zu records\n", text.size() / 1e6, Image().records);

    CCollector collector;
    benchmark::RegisterBenchmark("hex_extract/worker", BenchmarkExtract)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks(&collector);

    // srec_cat on the same text, to the same first 64 KiB; the wall clock of
    // the child process, best of three.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel-hex-bench-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path hex = dir / "image.hex", bin = dir / "image.bin";
    std::ofstream(hex, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    // Crops to the range 0 to 0x10000 and fills the gaps there with 0x00, the range the worker's
    // buffer covers.
    const std::string command =
        "srec_cat '" + hex.string() + "' -intel -crop 0 0x10000 -fill 0x00 0 0x10000 -o '" + bin.string() + "' -binary";
    double srecSeconds = 0;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Any non-zero exit, srec_cat missing among them, resets the time to zero and ends the
        // trials. The table then reports that srec_cat was not run.
        if (std::system(command.c_str()) != 0) {
            srecSeconds = 0;
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (srecSeconds == 0 || seconds < srecSeconds) srecSeconds = seconds;
    }
    // A fresh extraction, compared byte for byte with srec_cat's file. An unreadable file reads as
    // empty and never matches.
    std::vector<uint8_t> image(IMAGE_SIZE);
    const bool same = RunHexWorker(text.data(), text.size(), nullptr, image.data(), image.size()) &&
                      ReadFile(bin) == std::string(image.begin(), image.end());
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);

    const double workerRate = collector.m_Seconds > 0 ? text.size() / collector.m_Seconds : 0;
    std::printf("\n%-12s %12s %14s\n", "", "time (ms)", "HEX text MB/s");
    std::printf("%-12s %12.2f %14.0f\n", "worker", collector.m_Seconds * 1e3, workerRate / 1e6);
    if (srecSeconds > 0) {
        std::printf("%-12s %12.2f %14.0f\n", "srec_cat", srecSeconds * 1e3, text.size() / srecSeconds / 1e6);
        std::printf("worker / srec_cat: %.1fx; same 64 KiB: %s\n", srecSeconds / collector.m_Seconds,
                    same ? "yes" : "NO");
    } else {
        std::printf("srec_cat: not run (is it installed?)\n");
    }
    benchmark::Shutdown();
    // Fails only when srec_cat ran and its output differs; without srec_cat the exit code is still
    // zero.
    return same || srecSeconds == 0 ? 0 : 1;
}

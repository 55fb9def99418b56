// A program for the process tests to start. The first argument says what to
// do; the exit code reports back.
//   (none)             exit 100
//   exit N             exit N
//   sleep MS           sleep, exit 0
//   mark FILE MS       sleep, then create FILE, exit 0
//   waitfor FILE MS    exit 0 once FILE exists, 1 when MS pass first
//   args FILE A...     write each A on a line of FILE, exit with their count
//   cmdline FILE       write the command line as the port reports it to FILE
//   terminate          end by SIGTERM
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "os/process.h"

namespace {

void Pause(const char* milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(atoi(milliseconds))); }

bool Exists(const char* path) { return std::ifstream(path).good(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "exit" && argc == 3) return atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        Pause(argv[2]);
        return 0;
    }
    if (mode == "mark" && argc == 4) {
        Pause(argv[3]);
        std::ofstream(argv[2]) << "done\n";
        return 0;
    }
    if (mode == "waitfor" && argc == 4) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(atoi(argv[3]));
        while (!Exists(argv[2])) {
            if (std::chrono::steady_clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    if (mode == "args" && argc >= 3) {
        std::ofstream file(argv[2], std::ios::binary);
        for (int i = 3; i < argc; ++i) file << argv[i] << '\n';
        return argc - 3;
    }
    if (mode == "cmdline" && argc >= 3) {
        std::wstring line = os::GetCommandLine();
        std::ofstream file(argv[2], std::ios::binary);
        for (wchar_t c : line) file << static_cast<char>(c < 0x80 ? c : '?');
        return 0;
    }
    if (mode == "terminate") {
        std::raise(SIGTERM);
        return 0;
    }
    return 101;
}

// kestrel-sim: the simulated server program.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "sim/tool/cli.h"

// Whatever is thrown (std::bad_alloc when memory runs out) ends the program
// as a failure, and says so.
int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        return sim::SimMain(args, std::cout, std::cerr);
    } catch (const std::exception& caught) {
        std::fprintf(stderr, "kestrel-sim: %s\n", caught.what());
    } catch (...) {
        std::fputs("kestrel-sim: unknown exception\n", stderr);
    }
    return 1;
}

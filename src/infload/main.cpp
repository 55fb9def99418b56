// infload: the program around InfloadMain. The arguments come from the wide
// command line, so every character of a path survives on every system.
#include <new>
#include <string>
#include <vector>

#include "infload/infload.h"
#include "os/command_line.h"
#include "os/exit_process.h"
#include "os/process.h"

// Whatever is thrown (std::bad_alloc when memory runs out) becomes an exit
// code like a failed step's system error.
int main() {
    uint32_t result = os::WIN_ERROR_GEN_FAILURE;
    try {
        std::vector<std::wstring> arguments = os::SplitCommandLine(os::GetCommandLine().c_str());
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : arguments) argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        result = static_cast<uint32_t>(InfloadMain(static_cast<int>(arguments.size()), argv.data()));
    } catch (const std::bad_alloc&) {
        result = os::WIN_ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        result = os::WIN_ERROR_GEN_FAILURE;
    }
    os::ExitProcess(result);
}

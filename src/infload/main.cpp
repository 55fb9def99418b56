// infload: the program around InfloadMain. The arguments come from the wide
// command line, so every character of a path survives on every system.
#include <string>
#include <vector>

#include "infload/infload.h"
#include "os/command_line.h"
#include "os/exit_process.h"
#include "os/process.h"

int main() {
    std::vector<std::wstring> arguments = os::SplitCommandLine(os::GetCommandLine().c_str());
    std::vector<wchar_t*> argv;
    for (std::wstring& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    int result = InfloadMain(static_cast<int>(arguments.size()), argv.data());
    os::ExitProcess(static_cast<uint32_t>(result));
}

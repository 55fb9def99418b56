#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "os/process.h"
#include "support/scratch_dir.h"

namespace {

constexpr uint32_t LIMIT_MS = 60000;  // a hung program fails the test, not the run

// Windows reports all 32 bits of an exit code; a POSIX system sees codes
// above 255 as 255.
uint32_t Reported(uint32_t code) { return KESTREL_INFLOAD_FULL_EXIT_CODES || code <= 255 ? code : 255u; }

// The built program, in the rooted Windows form the port takes.
std::wstring InfloadPath() {
    std::string native = KESTREL_INFLOAD_PROGRAM;
    std::wstring path(native.begin(), native.end());
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    return path;
}

// The program started as a real process: the exit code is all it says, and
// a failure must never read as success.
TEST(InfloadProcess, ExitCodeIsTheAnswer) {
    // No simulated machine: a POSIX system then has no devices at all.
    CScratchDir empty;
    std::string savedSim;
    bool hadSim = os::GetEnvironmentVariable("KESTREL_SIM", &savedSim);
    std::string emptyDirectory = empty.Native("").string();
    ASSERT_TRUE(os::SetEnvironmentVariable("KESTREL_SIM", emptyDirectory.c_str()));

    std::wstring program = L"\"" + InfloadPath() + L"\"";
    struct Case {
        const wchar_t* arguments;
        uint32_t code;
    } cases[] = {
        {L"", 87},
        {L" MrxCiDrv.inf", 87},
        {L" /U PCI\\VEN_FFFE extra", 87},
        {L" /U PCI\\VEN_FFFE", 0xE000020B},
        {L" /u PCI\\VEN_FFFE&DEV_FFFE", 0xE000020B},
        // Wine's display adapter is PCI\VEN_0000&DEV_0000&...: an id that
        // stops inside its vendor number names no device.
        {L" /U PCI\\VEN_000", 0xE000020B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arguments:" << c.arguments);
        std::wstring line = program + c.arguments;
        uint32_t code = os::RunProcess(nullptr, line.c_str(), LIMIT_MS);
        EXPECT_EQ(code, Reported(c.code));
        EXPECT_NE(code, 0u);
    }

    os::SetEnvironmentVariable("KESTREL_SIM", hadSim ? savedSim.c_str() : nullptr);
}

}  // namespace

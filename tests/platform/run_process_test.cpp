#include <gtest/gtest.h>

#include <string>

#include "os/process.h"
#include "platform/run_process.h"
#include "platform/system_paths.h"

namespace {

CWString Child() { return GetModuleDirectory() + L"\\kestrel_platform_child" + (os::IsWindows() ? L".exe" : L""); }

TEST(RunProcessTest, SecondStringChoosesBetweenApplicationAndWholeCommandLine) {
    CWString quoted = CWString(L"\"") + Child() + L"\"";
    struct Case {
        const char* what;
        CWString first;
        CWString second;
        uint32_t expected;
    } cases[] = {
        {"application and command line", Child(), L"child exit 21", 21},
        {"empty second: first is the command line", quoted + L" exit 22", L"", 22},
        {"missing program", GetModuleDirectory() + L"\\no-such-program.exe", L"x exit 0", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunProcess(c.first, c.second), c.expected);
    }
}

}  // namespace

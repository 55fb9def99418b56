// The exports' life cycle against the simulated server: the system I/O
// driver comes with the component and goes with it, also when the component
// cannot be allocated. The exports are compiled into this program, so an
// allocation of the component can be made to fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "component/host_abi.h"
#include "flashlib/kestrel_component.h"
#include "os/services.h"
#include "platform/sysio_driver.h"
#include "sim/wire/in_process_server.h"
#include "support/test_log.h"

extern "C" uint32_t GetInterfaceVersion(uint32_t* version);
extern "C" uint32_t GetProperty(uint32_t property, void* buffer, uint32_t value, void* pointer);
extern "C" uint32_t Install(uint32_t value, MrxOutputFunction output, wchar_t* message, uint32_t value2, void* pointer);

namespace {

// Set: the next allocation of a component fails, as when memory runs out.
std::atomic<bool> g_FailComponentAllocation{false};

}  // namespace

// The plug-in allocates its component with the non-throwing form; every
// other allocation goes on as usual.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (size == sizeof(CKestrelComponent) && g_FailComponentAllocation.exchange(false)) return nullptr;
    return ::operator new(size);
}

namespace {

int DiscardOutput(const wchar_t*, ...) { return 0; }

class ExportsLifecycle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Server.IsRunning()) << m_Server.Error(); }

    // The server's view of the system I/O driver's service: 0 when it does
    // not exist.
    uint32_t SysioServiceState() { return m_Server.Machine().ServiceState("mrxsysio"); }

    uint32_t RunInstall() {
        wchar_t message[MRX_TEXT_CHARS] = L"";
        return Install(0, DiscardOutput, message, 0, nullptr);
    }

    sim::CInProcessServer m_Server;
};

TEST_F(ExportsLifecycle, DriverRunsWhileTheComponentLivesAndComesBackAfterInstall) {
    uint32_t version = 0;
    ASSERT_EQ(1u, GetInterfaceVersion(&version));
    EXPECT_TRUE(g_SysioInstalled);
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, SysioServiceState());

    RunInstall();  // ends with the cleanup, whatever the component answers
    EXPECT_FALSE(g_SysioInstalled);
    EXPECT_EQ(0u, SysioServiceState());

    // A later call starts everything again, the driver included.
    wchar_t name[MRX_TEXT_CHARS] = L"";
    EXPECT_EQ(1u, GetProperty(MRXPROP_NAME, name, 0, nullptr));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, SysioServiceState());
    RunInstall();
    EXPECT_EQ(0u, SysioServiceState());
}

TEST_F(ExportsLifecycle, AComponentThatCannotBeAllocatedTakesTheDriverBackOut) {
    CTestLog log;
    g_FailComponentAllocation = true;
    uint32_t version = 0;
    EXPECT_EQ(0u, GetInterfaceVersion(&version));
    EXPECT_EQ(MRX_INTERFACE_VERSION, version);
    EXPECT_TRUE(log.Contains("KestrelInstaller!Initialize: Can't allocate CKestrelComponent object\n"));
    EXPECT_FALSE(g_SysioInstalled);
    EXPECT_EQ(0u, SysioServiceState());

    // Nothing was left behind: the next call starts cleanly.
    EXPECT_EQ(1u, GetInterfaceVersion(&version));
    EXPECT_EQ(os::WIN_SERVICE_RUNNING, SysioServiceState());
    RunInstall();
    EXPECT_EQ(0u, SysioServiceState());
}

}  // namespace

// The plug-in as the host sees it: loaded from beside this program, which has
// no package, and driven through its three exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>

#include "component/host_abi.h"
#include "os/library.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;

// Counts the calls of CountOutput. SetUp resets it to zero, so a test can show that an export
// never called the host's output function.
int g_OutputCalls = 0;

// The host's output function handed to Install. It ignores the format and its arguments and only
// counts the call.
int CountOutput(const wchar_t* format, ...) {
    ++g_OutputCalls;
    return 0;
}

// Each search starts one character after the last match, so overlapping matches are counted too:
// "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class PluginExports : public ::testing::Test {
protected:
    void SetUp() override {
        // The plug-in's log reads its variable at the first message, which
        // loading writes: each test gets its own file.
        std::random_device random;
        // A random number in the file name keeps each test's log apart from the others.
        m_LogPath = fs::temp_directory_path() / ("kestrel-exports-" + std::to_string(random()) + ".log");
        os::SetEnvironmentVariable("ZVFLASHLOG", m_LogPath.string().c_str());

        std::wstring path = os::GetModuleFileName();
        // Everything up to and including the last backslash of this program's path is kept, and
        // the plug-in's file name is appended. A path without a backslash gives npos + 1 == 0, so
        // only the bare file name is used.
        path = path.substr(0, path.find_last_of(L'\\') + 1) + KESTREL_PLUGIN_FILE_W;
        std::string error;
        ASSERT_TRUE(m_Library.Load(path.c_str(), &error)) << error;
        // GetSymbol gives null for a missing export, and the ASSERTs below stop the test there.
        m_GetInterfaceVersion = reinterpret_cast<GetInterfaceVersionFn>(m_Library.GetSymbol("GetInterfaceVersion"));
        m_GetProperty = reinterpret_cast<GetPropertyFn>(m_Library.GetSymbol("GetProperty"));
        m_Install = reinterpret_cast<InstallFn>(m_Library.GetSymbol("Install"));
        ASSERT_NE(nullptr, m_GetInterfaceVersion);
        ASSERT_NE(nullptr, m_GetProperty);
        ASSERT_NE(nullptr, m_Install);
        g_OutputCalls = 0;
    }
    void TearDown() override {
        m_Library.Unload();
        std::error_code ignored;
        // The error_code form of remove does not throw when the file is already gone or cannot be
        // removed.
        fs::remove(m_LogPath, ignored);
    }

    std::string Log() const {
        // Binary mode and dropping every '\r' let the expected lines end in "\n" whatever line
        // ending the plug-in writes. A log that cannot be opened reads as an empty string.
        std::ifstream stream(m_LogPath, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    std::wstring Name() {
        wchar_t buffer[MRX_TEXT_CHARS] = L"";
        // Asking for the name is enough to create and initialise the component, which
        // FirstCallMayBeAnyExport relies on.
        EXPECT_EQ(1u, m_GetProperty(MRXPROP_NAME, buffer, 0, nullptr));
        return buffer;
    }

    fs::path m_LogPath;
    os::CLibrary m_Library;
    GetInterfaceVersionFn m_GetInterfaceVersion = nullptr;
    GetPropertyFn m_GetProperty = nullptr;
    InstallFn m_Install = nullptr;
};

TEST_F(PluginExports, LoadAndUnloadOnlyLogTheirLines) {
    // Unloading first closes the log. regex_match must then cover the whole file, so any line
    // beyond the banner, build stamp, attach and detach lines fails the test.
    m_Library.Unload();
    const std::string log = Log();
    const std::regex lines(
        "-{79}\n\n\t\tFirmware Flash Debug Log\n\n\t\t.* .*\n\n-{79}\n\n"
        "Kestrel flash engine built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
        "KestrelInstaller!DllMain: DLL_PROCESS_ATTACH\n"
        "KestrelInstaller!DllMain: DLL_PROCESS_DETACH\n"
        "\n");
    EXPECT_TRUE(std::regex_match(log, lines)) << log;
}

TEST_F(PluginExports, EveryExportInitialisesOnceUntilInstall) {
    uint32_t version = 0;
    EXPECT_EQ(1u, m_GetInterfaceVersion(&version));
    EXPECT_EQ(MRX_INTERFACE_VERSION, version);
    EXPECT_EQ(L"(Name)", Name());

    // The buffer is filled with 0x5A so that any write by the refused properties would show up.
    unsigned char untouched[16];
    std::memset(untouched, 0x5A, sizeof(untouched));
    for (uint32_t property : {uint32_t{MRXPROP_SETLOGSTRUCT}, uint32_t{42}}) {
        EXPECT_EQ(0u, m_GetProperty(property, untouched, 0, nullptr));
    }
    EXPECT_TRUE(
        std::all_of(std::begin(untouched), std::end(untouched), [](unsigned char byte) { return byte == 0x5A; }));
    // One creation after three calls shows that the component was initialised only once.
    EXPECT_EQ(1u, Count(Log(), "KestrelInstaller!Initialize: Creating CKestrelComponent\n"));
    EXPECT_EQ(0u, Count(Log(), "KestrelInstaller!Cleanup: Deleting CKestrelComponent\n"));

    // Without a package nothing may be installed; the component goes anyway.
    wchar_t message[MRX_TEXT_CHARS] = L"";
    EXPECT_EQ(MRXINSTALL_FAILED, m_Install(0, CountOutput, message, 0, nullptr));
    EXPECT_EQ(0, g_OutputCalls);
    EXPECT_EQ(1u, Count(Log(), "KestrelInstaller!Cleanup: Deleting CKestrelComponent\n"));

    // The next call starts over.
    EXPECT_EQ(L"(Name)", Name());
    // The second creation shows that Install's cleanup left nothing behind.
    EXPECT_EQ(2u, Count(Log(), "KestrelInstaller!Initialize: Creating CKestrelComponent\n"));

    // Unloading deletes what exists, then closes the log.
    m_Library.Unload();
    const std::string log = Log();
    EXPECT_EQ(2u, Count(log, "KestrelInstaller!Cleanup: Deleting CKestrelComponent\n"));
    const size_t detach = log.find("KestrelInstaller!DllMain: DLL_PROCESS_DETACH\n");
    EXPECT_LT(log.rfind("KestrelInstaller!Cleanup: Deleting CKestrelComponent\n"), detach);
    EXPECT_LT(log.rfind("CComponent::~CComponent()\n"), detach);
    // The detach line and a blank line end the file, so the detach offset equals the log size
    // minus their length.
    EXPECT_EQ(log.size() - std::strlen("KestrelInstaller!DllMain: DLL_PROCESS_DETACH\n\n"), detach);
}

TEST_F(PluginExports, FirstCallMayBeAnyExport) {
    EXPECT_EQ(L"(Name)", Name());
    const std::string log = Log();
    const size_t creating = log.find("KestrelInstaller!Initialize: Creating CKestrelComponent\n");
    ASSERT_NE(std::string::npos, creating);
    // Created, given the command line, initialised, in that order.
    const size_t constructed = log.find("CComponent::CComponent()\n", creating);
    const size_t commandLine = log.find("Command line: ", constructed);
    const size_t initialised = log.find("CComponent::Initialize()\n", commandLine);
    EXPECT_NE(std::string::npos, constructed);
    EXPECT_NE(std::string::npos, commandLine);
    EXPECT_NE(std::string::npos, initialised);
}

TEST_F(PluginExports, MissingHostPointersAreRefusedNotFollowed) {
    EXPECT_EQ(1u, m_GetInterfaceVersion(nullptr));
    // The loop covers every identifier numbered from MRXPROP_NAME up to MRXPROP_SETLOGSTRUCT, each
    // called with a null buffer.
    for (uint32_t property = MRXPROP_NAME; property <= MRXPROP_SETLOGSTRUCT; ++property) {
        EXPECT_EQ(0u, m_GetProperty(property, nullptr, 0, nullptr)) << property;
    }
    EXPECT_EQ(0u, m_GetProperty(42, nullptr, 0, nullptr));
    // Only the identifiers that write to the buffer are refused; the others
    // never touch it and are answered and logged as usual.
    const std::string log = Log();
    // No line for the name or the install state means that those calls were refused before the
    // component logged anything.
    EXPECT_EQ(0u, Count(log, "CComponent::GetProperty: MRXPROP_NAME = "));
    EXPECT_EQ(0u, Count(log, "CComponent::GetProperty: MRXPROP_INSTALLSTATE"));
    EXPECT_EQ(1u, Count(log, "CComponent::GetProperty: MRXPROP_SETLOGSTRUCT (ignored)\n"));
    EXPECT_EQ(1u, Count(log, "CComponent::GetProperty: Unknown property 42\n"));
    // Without a package the install is refused; discovery mode would write
    // its answer into the missing buffer and through the missing function.
    EXPECT_EQ(MRXINSTALL_FAILED, m_Install(0, nullptr, nullptr, 0, nullptr));
}

}  // namespace

// The file in which the plug-in keeps the controller's settings during an
// update: one temporary path per test program, never the system drive's.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "os/process.h"

namespace {

class CSettingsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::random_device random;
        m_Path = std::filesystem::temp_directory_path() / ("kestrel-test-" + std::to_string(random()) + ".settings");
        os::SetEnvironmentVariable("ZVFLASHSETTINGS", m_Path.string().c_str());
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(m_Path, ignored);
    }

private:
    std::filesystem::path m_Path;
};

const ::testing::Environment* const g_SettingsEnvironment =
    ::testing::AddGlobalTestEnvironment(new CSettingsEnvironment);

}  // namespace

// The sample package's firmware images against the simulated controllers of
// the sample server profiles: each image programs record by record into the
// controller of its family, from running firmware and from the boot loader,
// and the controller then runs the version the package description offers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "power_controller_rig.h"
#include "sim/board/flash_memory.h"
#include "sim/config/profile.h"

namespace {

using nlohmann::json;
using simtest::CControllerRig;
using simtest::DecodeHexLine;

const std::string SOURCE = KESTREL_SOURCE_DIR;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The version the package description offers: <version value="M.N"/>.
bool PackageVersion(uint8_t* major, uint8_t* minor) {
    std::string xml = ReadFile(SOURCE + "/examples/package/vq012345.xml");
    const std::string tag = "<version value=\"";
    size_t at = xml.find(tag);
    if (at == std::string::npos) return false;
    unsigned high = 0, low = 0;
    if (std::sscanf(xml.c_str() + at + tag.size(), "%u.%u", &high, &low) != 2 || high > 15 || low > 15) return false;
    *major = static_cast<uint8_t>(high);
    *minor = static_cast<uint8_t>(low);
    return true;
}

// The lines of an image; every one must be a record in upper-case digits
// (the plug-in decodes only those right) whose bytes add up to 0.
std::vector<std::string> ImageRecords(const std::string& family) {
    std::istringstream text(ReadFile(SOURCE + "/examples/package/images/" + family + ".hex"));
    std::vector<std::string> records;
    std::string line;
    while (std::getline(text, line)) {
        EXPECT_GE(line.size(), 11u) << family << ": " << line;
        EXPECT_EQ(1u, line.size() % 2) << family << ": " << line;
        EXPECT_EQ(':', line[0]) << family << ": " << line;
        EXPECT_EQ(std::string::npos, line.find_first_not_of("0123456789ABCDEF", 1)) << family << ": " << line;
        unsigned sum = 0;
        for (uint8_t byte : DecodeHexLine(line)) sum += byte;
        EXPECT_EQ(0u, sum & 0xFF) << family << ": " << line;
        records.push_back(line);
    }
    return records;
}

// The power controller of a sample profile.
json ProfileController(const std::string& profileName) {
    json profileJson = json::parse(ReadFile(SOURCE + "/examples/profiles/" + profileName + ".json"), nullptr, false);
    sim::CProfile profile;
    std::string error;
    EXPECT_TRUE(sim::CProfile::FromJson(profileJson, &profile, &error)) << profileName << ": " << error;
    for (const sim::CI2cDeviceProfile& device : profile.i2c) {
        if (device.model == sim::CPowerController::MODEL) return device.settings;
    }
    ADD_FAILURE() << profileName << " has no power controller";
    return json::object();
}

TEST(SamplePackageTest, EachImageProgramsItsFamilyToThePackageVersion) {
    uint8_t major = 0, minor = 0;
    ASSERT_TRUE(PackageVersion(&major, &minor));
    struct Case {
        const char* profile;
        const char* image;
    };
    const Case cases[] = {
        {"alder", "alder"},
        {"beryl", "beryl"},
        {"cinder", "cinder"},
        {"dunlin", "dunlin"},
        {"beryl-boot-loader", "beryl"},
        {"cinder-boot-loader", "cinder"},
        {"dunlin-boot-loader", "dunlin"},
    };
    std::map<std::string, std::string> programs;  // image: its program memory
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        CControllerRig rig(ProfileController(c.profile));
        ASSERT_TRUE(rig.Ok()) << rig.Error();
        EXPECT_EQ(c.image, std::string(sim::FamilyName(rig.Controller().Settings().family)));
        std::vector<std::string> records = ImageRecords(c.image);
        ASSERT_FALSE(records.empty());
        ASSERT_EQ(":00000001FF", records.back()) << "the image must end with the end-of-file record";

        rig.Unlock();
        std::array<uint8_t, sim::CFlashMemory::PROGRAM_SIZE> expected;
        expected.fill(sim::CFlashMemory::ERASED);
        for (size_t i = 0; i + 1 < records.size(); ++i) {
            std::vector<uint8_t> record = DecodeHexLine(records[i]);
            ASSERT_EQ(0x00, record[3]) << "only data records: " << records[i];
            uint32_t address = static_cast<uint32_t>(record[1] << 8 | record[2]);
            // The plug-in's image check takes no byte at 0xFFFF.
            ASSERT_LT(address + record[0], sim::CFlashMemory::PROGRAM_SIZE) << records[i];
            for (uint8_t k = 0; k < record[0]; ++k) expected[address + k] = record[4 + k];
            ASSERT_EQ(0, rig.Program(record)) << records[i];
        }
        ASSERT_TRUE(rig.Reset());

        EXPECT_EQ(static_cast<uint16_t>(major << 12 | minor << 8), rig.Status());
        const auto& program = rig.Controller().Flash().ProgramMemory();
        EXPECT_TRUE(program == expected) << "the flash differs from the image";
        EXPECT_EQ(records.size() - 1, rig.Controller().RecordsProgrammed());
        programs[c.image] = std::string(program.begin(), program.end());
    }
    // Each family gets firmware of its own.
    for (auto one = programs.begin(); one != programs.end(); ++one) {
        for (auto other = std::next(one); other != programs.end(); ++other) {
            EXPECT_NE(one->second, other->second) << one->first << " and " << other->first;
        }
    }
}

}  // namespace

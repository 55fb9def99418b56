// The sample package of the source tree (examples/package): its
// configuration, its Beryl image and, decoded from that image, the flash a
// controller holds once the image is in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "flash_sim_fixture.h"

namespace flashsim {

inline std::string ReadSampleFile(const std::string& relative) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/examples/package/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CSampleImage {
    std::string text;
    Program program;
    uint32_t records = 0;  // data records, each one upload
};

// The image's data records laid over erased flash; it uses neither address
// records nor anything above 64 KiB, as a Beryl image does not.
inline CSampleImage SampleBerylImage() {
    CSampleImage image;
    image.text = ReadSampleFile("images/beryl.hex");
    image.program.fill(0xFF);
    std::istringstream lines(image.text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != ':') continue;
        auto byte = [&line](size_t index) {
            return static_cast<uint8_t>(std::strtoul(line.substr(1 + 2 * index, 2).c_str(), nullptr, 16));
        };
        const uint8_t count = byte(0);
        const uint32_t address = static_cast<uint32_t>(byte(1) << 8 | byte(2));
        if (byte(3) != 0x00) continue;
        for (uint8_t i = 0; i < count; ++i) image.program[address + i] = byte(4 + i);
        ++image.records;
    }
    EXPECT_GT(image.records, 0u) << "examples/package/images/beryl.hex";
    return image;
}

}  // namespace flashsim

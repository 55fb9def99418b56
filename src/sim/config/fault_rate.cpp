/*
 * Converts fault rates between percentages, as a profile or a command line gives them, and parts
 * per million, and decides each random fault by drawing one number from a seed that the caller
 * holds and this code advances in place. Text is read by hand, so it accepts only digits, one
 * decimal point and a trailing percent sign.
 */
#include "sim/config/fault_rate.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace sim {
namespace {

// One percent is 10000 parts per million, so 100 percent is exactly FAULT_RATE_ALWAYS and four
// decimals of a percent are one part per million.
constexpr uint32_t PER_MILLION_PER_PERCENT = 10000;
constexpr int RATE_DECIMALS = 4;

// "D[.DDDD][%]" without the locale's say in the decimal point.
bool ReadRateText(const std::string& text, uint32_t* perMillion) {
    size_t at = 0;
    uint64_t whole = 0;
    // Stops once the whole part passes 100, so it cannot overflow: "1000" still parses and then
    // fails the range check, while "10000" leaves a digit unread and fails the end check.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && whole <= 100) {
        whole = whole * 10 + static_cast<uint64_t>(text[at++] - '0');
    }
    if (at == 0) return false;
    uint64_t fraction = 0;
    int decimals = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && decimals < RATE_DECIMALS) {
            fraction = fraction * 10 + static_cast<uint64_t>(text[at++] - '0');
            ++decimals;
        }
        if (decimals == 0) return false;
    }
    // Pads the fraction to four decimals: "2.5" gives 5000, so the rate is 2 * 10000 + 5000 =
    // 25000.
    for (int i = decimals; i < RATE_DECIMALS; ++i) fraction *= 10;
    if (at < text.size() && text[at] == '%') ++at;
    uint64_t rate = whole * PER_MILLION_PER_PERCENT + fraction;
    if (at != text.size() || rate > FAULT_RATE_ALWAYS) return false;
    *perMillion = static_cast<uint32_t>(rate);
    return true;
}

// splitmix64: one step of the seed, one well-mixed number.
uint64_t NextRandom(uint64_t* seed) {
    uint64_t z = (*seed += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

bool ReadFaultRate(const nlohmann::json& value, uint32_t* perMillion) {
    if (value.is_string()) return ReadRateText(value.get_ref<const std::string&>(), perMillion);
    if (!value.is_number()) return false;
    double percent = value.get<double>();
    // Written as a negation so that NaN fails as well.
    if (!(percent >= 0.0 && percent <= 100.0)) return false;
    *perMillion = static_cast<uint32_t>(std::lround(percent * PER_MILLION_PER_PERCENT));
    return true;
}

nlohmann::json FaultRateJson(uint32_t perMillion) {
    // Whole percentages stay integers (50000 gives 5), the rest become doubles (25000 gives 2.5);
    // ReadFaultRate takes either back to the same rate.
    if (perMillion % PER_MILLION_PER_PERCENT == 0) return perMillion / PER_MILLION_PER_PERCENT;
    return static_cast<double>(perMillion) / PER_MILLION_PER_PERCENT;
}

bool DrawFault(uint64_t* seed, uint32_t perMillion) {
    if (perMillion == 0) return false;
    return NextRandom(seed) % FAULT_RATE_ALWAYS < perMillion;
}

}  // namespace sim

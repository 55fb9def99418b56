// Faults that strike at random at a given rate, from a seeded generator: the
// same seed gives the same faults, so a failing run can be replayed from the
// seed its log names. The seed is the generator's state: it moves on with
// every draw, and a saved state goes on where it stopped.
#pragma once

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

namespace sim {

// A rate in parts per million: 1000000 is every time.
constexpr uint32_t FAULT_RATE_ALWAYS = 1000000;

// A percentage of 0 to 100 with up to four decimals, as a JSON number or as
// text ("10", "2.5", "10%"); false for anything else.
bool ReadFaultRate(const nlohmann::json& value, uint32_t* perMillion);

// The rate as a profile writes it: a percentage.
nlohmann::json FaultRateJson(uint32_t perMillion);

// Whether the next event fails at this rate. A rate of 0 draws nothing, so
// that the seed moves only for the faults that are on.
bool DrawFault(uint64_t* seed, uint32_t perMillion);

}  // namespace sim

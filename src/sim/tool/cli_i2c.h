// kestrel-sim's view of the I2C buses: its part of "status".
#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

namespace sim {

// The devices of a status's "i2c" member, a power controller with its mode,
// version, flash digest and configuration registers.
void PrintI2cStatus(const nlohmann::json& status, std::ostream& out);

}  // namespace sim

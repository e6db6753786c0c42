// The Linux host readers that look in /proc and /sys, with the root of that
// tree as a parameter so a fixture tree can stand in for a real board.
#pragma once

#include <optional>
#include <string>

namespace emberly::platform {

/// Firmware maker and product, else the device tree's model (root "" is /).
std::string MachineModelAt(const std::string& root);

/// The hottest plausible thermal zone under root, degrees Celsius.
std::optional<double> TemperatureCelsiusAt(const std::string& root);

}  // namespace emberly::platform

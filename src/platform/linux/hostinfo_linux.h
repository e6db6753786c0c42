// The Linux host readers that look in /proc and /sys, with the root of that
// tree as a parameter so a fixture tree can stand in for a real board.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace emberly::platform {

/// Firmware maker and product, else the device tree's model (root "" is /).
std::string MachineModelAt(const std::string& root);

/// The hottest plausible thermal zone under root, degrees Celsius.
std::optional<double> TemperatureCelsiusAt(const std::string& root);

/// The DNS domains the machine named host belongs to, read under root: the
/// domain /etc/hosts gives its full name, then resolv.conf's domain and
/// search list. Lower case, no trailing dot, no repeats.
std::vector<std::string> OwnDomainsAt(const std::string& root, const std::string& host);

}  // namespace emberly::platform

// The edition text of the host report, from three registry values. Free of
// Windows headers, so the rule is tested on every system.
#pragma once

#include <string>

namespace emberly::platform::win {

/// Windows 11 still calls itself "Windows 10" in ProductName; its build
/// number (22000 on) tells them apart.
std::string ComposeOsName(std::string product, const std::string& displayVersion,
                          const std::string& build);

}  // namespace emberly::platform::win

// The alert kinds, most serious first. Header-only, so the configuration
// can check its list of kinds turned off without the alerts module.
#pragma once

#include <string_view>

namespace emberly::alerts {

inline constexpr std::string_view kKinds[] = {"not-warming", "cold", "hub",
                                              "offline", "battery", "clock"};

/// The place of the kind in kKinds; past the end for an unknown one.
constexpr int Severity(std::string_view kind) {
  int i = 0;
  for (std::string_view k : kKinds) {
    if (k == kind) return i;
    ++i;
  }
  return i;
}
constexpr bool IsKind(std::string_view kind) { return Severity(kind) < int(std::size(kKinds)); }

}  // namespace emberly::alerts

// The clock's one need of the operating system: broken-down local and UTC
// time. Declared here, below the platform layer, and implemented by it
// (platform_linux.cc, platform_windows.cc), so that base never includes a
// platform header.
#pragma once

#include <ctime>
#include <string>

namespace emberly::platform {

struct LocalTime {
  std::tm tm{};
  long offsetSeconds = 0;  // east of UTC
  std::string zone;        // abbreviation, such as "CET"
};

LocalTime ToLocal(std::time_t t);
std::tm ToUtc(std::time_t t);

}  // namespace emberly::platform

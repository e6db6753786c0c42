// Wall-clock helpers: Unix milliseconds and the RFC 3339 and log layouts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace emberly::clock {

using SysTime = std::chrono::system_clock::time_point;

int64_t UnixMillis(SysTime t);
int64_t NowMillis();
SysTime FromUnixMillis(int64_t ms);

/// RFC 3339 with seconds in local time and its offset ("Z" at offset 0).
std::string Rfc3339Local(SysTime t);
/// RFC 3339 with seconds in UTC ("Z").
std::string Rfc3339Utc(SysTime t);
/// "2006/01/02 15:04:05" in local time: the log line prefix.
std::string LogStamp(SysTime t);

struct LocalParts {
  int year, month, day, hour, minute, second;
  long offsetSeconds;  // east of UTC
  std::string zoneAbbrev;
};
LocalParts Local(SysTime t);

}  // namespace emberly::clock

// Writes a climate log as a year of polls would have left it, for the
// browser tests and the benchmark: climate_seed FILE DAYS NOW ZONE...
// Every minute of the DAYS before NOW (Unix seconds) gets one poll with
// every zone; minutes older than the retention are then folded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "climate/climate.h"

namespace {

// A day of temperatures: warmer by day, a target of 21 from 06:00 to 22:00
// UTC and 16 otherwise, heating while below the target.
emberly::climate::Reading reading(const std::string& zone, int index, int64_t t) {
  emberly::climate::Reading r;
  r.zone = zone;
  r.deviceId = index + 1;
  const int64_t hour = (t / 3600) % 24;
  r.set = hour >= 6 && hour < 22 ? 21.0 : 16.0;
  const double temp = 18.5 + index * 0.3 + 2.5 * std::sin(double(t) / 86400 * 2 * std::numbers::pi);
  r.temp = std::round(temp * 10) / 10;
  r.heating = *r.temp < *r.set;
  r.standby = false;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: climate_seed FILE DAYS NOW ZONE...\n");
    return 2;
  }
  const std::string path = argv[1];
  const int64_t days = std::atoll(argv[2]);
  const int64_t now = std::atoll(argv[3]) / 60 * 60;
  std::vector<std::string> zones(argv + 4, argv + argc);

  int64_t clock = now;
  emberly::climate::Options o;
  o.path = path;
  o.now = [&clock] { return clock; };
  auto log = emberly::climate::Log::Open(o);
  if (!log) {
    std::fprintf(stderr, "climate_seed: %s\n", log.error().message.c_str());
    return 1;
  }
  std::vector<emberly::climate::Reading> poll(zones.size());
  for (int64_t t = now - days * 86400; t < now; t += 60) {
    for (size_t i = 0; i < zones.size(); ++i) poll[i] = reading(zones[i], int(i), t);
    if (auto s = (*log)->Write(t, poll); !s) {
      std::fprintf(stderr, "climate_seed: %s\n", s.error().message.c_str());
      return 1;
    }
  }
  clock = now;
  if (auto s = (*log)->MaybeCompact(); !s) {
    std::fprintf(stderr, "climate_seed: %s\n", s.error().message.c_str());
    return 1;
  }
  return 0;
}

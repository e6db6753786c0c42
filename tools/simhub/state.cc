/*
 * Builds and evolves the simulated hub's state. It makes a seeded household of zones with
 * schedules and a day of readings, then a fixed-step heating model moves temperatures and records
 * readings. Helpers validate, apply, print and evaluate weekly schedules. All randomness comes
 * from the state's own rng seeded from the options, so one seed and clock reading give the same
 * zones, serials and noise. Schedules are WeekTable rows of four JSON slots per day: they are
 * written by ApplySchedule after CheckSchedule and read back by ScheduleJson or ActiveLevel.
 */
#include "state.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace emberly::simhub {

namespace {

constexpr double kStep = 60;    // physics step, seconds

constexpr std::array<const char*, 4> kTimerNames = {"time1", "time2", "time3",
                                                     "time4"};

// Start values for the first twelve zones by position; later zones get target 19 and a random
// offset.
struct ZoneSeed {
  const char* name;
  double target;
  double offset;  // actual minus target at power-on
};

constexpr ZoneSeed kSeeds[] = {
    {"Living Room", 21, -1.4}, {"Kitchen", 20, 0.4},  {"Hall", 18, -0.6},
    {"Main Bedroom", 19, -0.8}, {"Bathroom", 22, -0.9}, {"Study", 20, 0.3},
    {"Guest Room", 18, -0.3},  {"Dining Room", 20, -0.5}, {"Landing", 18, 0.2},
    {"Utility", 16, 0.5},      {"Conservatory", 19, -1.1}, {"Nursery", 20, -0.2},
};

// Uniform in [0, 1) from the top 53 bits, which is a double's full mantissa precision.
double Unit(std::mt19937_64& rng) { return double(rng() >> 11) * 0x1.0p-53; }

// Tenths the way Temp1 rounds them, so a stored reading prints as it reads.
double Round1(double v) { return std::round(v * 10) / 10; }

// Real hubs were seen to end each level with 5.0 and false.
json::Value Level(const char* time, double temp, bool real) {
  if (real) return json::Value::array({time, temp, 5.0, false});
  return json::Value::array({time, temp, 26, true});
}

// A household's week: early weekdays out of the house, slow weekends.
WeekTable MakeComfort(double t, bool real) {
  auto L = [real](const char* at, double temp) { return Level(at, temp, real); };
  WeekTable w;
  for (int d = 0; d < 7; ++d) {
    if (d < 5) {
      // Slots are wake, leave, return and sleep; weekdays drop 4 degrees while out and 5 at night,
      // so t = 21 gives 21, 17, 21 and 16.
      w[d] = {L("06:30", t), L("08:30", t - 4), L("17:00", t), L("22:30", t - 5)};
    } else {
      // These 24:00 times parse as -1 and ActiveLevel skips them, so a weekend runs wake and then
      // sleep only.
      w[d] = {L("08:00", t), L("24:00", t - 4), L("24:00", t), L("23:00", t - 5)};
    }
  }
  return w;
}

WeekTable MakeTimers() {
  WeekTable w;
  for (auto& day : w)
    day = {json::Value::array({"06:30", "08:30"}), json::Value::array({"17:00", "22:00"}),
           json::Value::array({"24:00", "24:00"}), json::Value::array({"24:00", "24:00"})};
  return w;
}

WeekTable ProfileInfo(double wake, double leave, double ret, double sleep,
                      const char* wakeAt, const char* returnAt, bool real) {
  auto L = [real](const char* at, double temp) { return Level(at, temp, real); };
  WeekTable w;
  for (int d = 0; d < 7; ++d) {
    bool weekend = d >= 5;
    // Same shape as MakeComfort, but weekends wake at 08:30 whatever wakeAt says.
    w[d] = {L(weekend ? "08:30" : wakeAt, wake), L(weekend ? "24:00" : "08:30", leave),
            L(weekend ? "24:00" : returnAt, ret), L("22:30", sleep)};
  }
  return w;
}

// Maps a day name to the table rows a write covers. In 5Day2Day, day 0 covers rows 0 to 4 and day
// 6 covers rows 5 and 6; in 24HoursFixed, day 0 covers all seven; otherwise only its own row. An
// unknown name gives an empty list.
std::vector<int> DaysFor(std::string_view day, int format) {
  int index = -1;
  for (int d = 0; d < 7; ++d)
    if (day == kDayNames[d]) index = d;
  if (index < 0) return {};
  if (format == kFormat5Day2Day && index == 0) return {0, 1, 2, 3, 4};
  if (format == kFormat5Day2Day && index == 6) return {5, 6};
  if (format == kFormat24HoursFixed && index == 0) return {0, 1, 2, 3, 4, 5, 6};
  return {index};
}

int SlotIndex(std::string_view key, bool timers) {
  const auto& names = timers ? kTimerNames : kLevelNames;
  for (int i = 0; i < 4; ++i)
    if (key == names[i]) return i;
  return -1;
}

// A time clock for the hot water: on in the morning and the evening.
Zone MakeTimeClock(int id, int64_t stamp) {
  Zone z;
  z.id = id;
  z.name = kTimeClockName;
  // For example, id 7 gives the serial 00001007.
  z.serial = "0000" + std::to_string(1000 + id);
  z.timeClock = true;
  z.timerOn = false;
  z.actual = z.setTemp = 0;
  z.engineersStamp = stamp;
  z.timers = MakeTimers();
  z.comfort = EmptyWeek();
  // All zeros, matching the 0 that Advance records for a time clock.
  z.recent.assign(kReadings, 0.0);
  return z;
}

}  // namespace

const char* FormatWord(int format) {
  switch (format) {
    case kFormatNonProgrammable: return "ZERO";
    case kFormat24HoursFixed: return "ONE";
    case kFormat5Day2Day: return "TWO";
    default: return "SEVEN";
  }
}

std::string DefaultZoneName(int index) {
  if (index >= 0 && index < int(std::size(kSeeds))) return kSeeds[index].name;
  // Past the seeded names, zones are numbered from 1: index 12 gives "Zone 13".
  return "Zone " + std::to_string(index + 1);
}

std::string Temp1(double t) {
  char buf[32];
  double r = std::round(t * 10) / 10;
  if (r == 0) r = 0;  // no "-0.0"
  std::snprintf(buf, sizeof buf, "%.1f", r);
  return buf;
}

// Returns minutes since midnight for exactly HH:MM, -1 for 24:00 and -2 for anything malformed.
// For example, "06:30" gives 390, while "24:01" and "6:30" give -2.
int ParseClock(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return -2;
  for (int i : {0, 1, 3, 4})
    if (text[i] < '0' || text[i] > '9') return -2;
  int h = (text[0] - '0') * 10 + (text[1] - '0');
  int m = (text[3] - '0') * 10 + (text[4] - '0');
  if (h == 24 && m == 0) return -1;
  if (h > 23 || m > 59) return -2;
  return h * 60 + m;
}

HubState MakeInitialState(const StateOptions& opt, int64_t wallMs) {
  HubState s;
  s.rng.seed(opt.seed);
  s.firmware = opt.firmware;
  s.real = !opt.specShapes;
  int64_t now = wallMs / 1000;
  s.bootUtc = now;
  // The hub's settings were last touched some days before power-on; a real
  // hub was seen with 0 (never) for the system and the comfort levels.
  s.stampDevices = now - 6 * 86400;
  s.stampEngineers = now - 5 * 86400;
  s.stampProfiles = now - 3 * 86400;
  s.stampSystem = s.real ? 0 : now - 9 * 86400;
  s.stampComfort = s.real ? 0 : now - 2 * 86400;
  s.stampTimers = now - 12 * 86400;

  s.profiles.push_back({1, "Winter", ProfileInfo(21.5, 17, 21.5, 16, "06:00", "16:30", s.real)});
  s.profiles.push_back({2, "Bedrooms", ProfileInfo(19, 16, 19, 17, "06:30", "20:00", s.real)});

  // Clamped to 0..kMaxZones, and ids start at 1.
  int count = std::clamp(opt.zones, 0, kMaxZones);
  for (int i = 0; i < count; ++i) {
    Zone z;
    z.id = i + 1;
    z.name = DefaultZoneName(i);
    bool seeded = i < int(std::size(kSeeds));
    z.setTemp = seeded ? kSeeds[i].target : 19;
    double offset = seeded ? kSeeds[i].offset : Round1(Unit(s.rng) * 2 - 1);
    // Jitter rounds to -0.1, 0 or 0.1, so Kitchen can start at 20 + 0.4 + 0.1 = 20.5; heat starts
    // on only below target.
    z.actual = z.setTemp + offset + Round1(Unit(s.rng) * 0.2 - 0.1);
    z.heatOn = z.actual < z.setTemp;
    z.heatRate = 2.5 + Unit(s.rng) * 0.8;
    z.lossRate = 0.06 + Unit(s.rng) * 0.04;
    char serial[32];
    // The low 32 bits of the next random number as eight uppercase hex digits, so serials depend
    // on the seed and zone order.
    std::snprintf(serial, sizeof serial, "%08llX",
                  static_cast<unsigned long long>(s.rng() & 0xFFFFFFFFull));
    z.serial = serial;
    z.maxPreheat = z.name == "Bathroom" ? 3 : 2;
    z.engineersStamp = s.stampEngineers;
    z.comfort = MakeComfort(z.setTemp, s.real);
    z.timers = MakeTimers();
    // This zone follows profile 2 and copies its table in place of its own comfort levels.
    if (z.name == "Main Bedroom") {
      z.activeProfile = 2;
      z.comfort = s.profiles[1].info;
    }
    // Yesterday's readings: a daily swing that ends at today's temperature.
    for (int k = 0; k < kReadings; ++k) {
      // Samples are 0.25 hours apart and end now. The swing is 0 at 0 and 24 hours ago and -1.5 at
      // 12 hours ago; the last sample has no noise, so it equals Round1(actual).
      double hoursAgo = (kReadings - 1 - k) * 0.25;
      double swing = 0.75 * (std::cos(2 * std::numbers::pi * hoursAgo / 24) - 1);
      double noise = k == kReadings - 1 ? 0 : Unit(s.rng) * 0.2 - 0.1;
      z.recent.push_back(Round1(z.actual + swing + noise));
    }
    s.zones.push_back(std::move(z));
  }
  // Real-shaped hubs with zones get a time clock after them, so 6 zones give a time clock with id
  // 7.
  if (s.real && count > 0) s.zones.push_back(MakeTimeClock(count + 1, s.stampEngineers));
  return s;
}

Zone* FindZone(HubState& s, std::string_view name) {
  for (auto& z : s.zones)
    if (z.name == name) return &z;
  return nullptr;
}

const Zone* FindZone(const HubState& s, std::string_view name) {
  for (const auto& z : s.zones)
    if (z.name == name) return &z;
  return nullptr;
}

Profile* FindProfile(HubState& s, std::string_view name) {
  for (auto& p : s.profiles)
    if (p.name == name) return &p;
  return nullptr;
}

Profile* FindProfileById(HubState& s, int id) {
  for (auto& p : s.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

double EffectiveTarget(const HubState& s, const Zone& z, bool holidayActive) {
  // Standby, away and an active holiday all win over a hold.
  if (z.standby || s.away || holidayActive) return z.frostTemp;
  if (z.holdOn) return z.holdTemp;
  return z.setTemp;
}

void Advance(HubState& s, double seconds, const std::vector<bool>& offline,
             bool holidayActive, const Surroundings& around) {
  while (seconds > 0) {
    // Steps of at most kStep seconds, so 150 s runs as 60, 60 and 30 and a long tick behaves like
    // several short ones.
    double dt = std::min(seconds, kStep);
    seconds -= dt;
    s.simSeconds += dt;
    for (size_t i = 0; i < s.zones.size(); ++i) {
      Zone& z = s.zones[i];
      // Offline is indexed by zone position; entries past its end count as online. Skipped zones
      // keep both their temperature and their hold time.
      if ((i < offline.size() && offline[i]) || z.timeClock) continue;
      if (z.holdOn) {
        z.holdLeft -= dt;
        if (z.holdLeft <= 0) z.holdOn = false, z.holdLeft = 0;
      }
      double target = EffectiveTarget(s, z, holidayActive);
      // Hysteresis: heat stops at target and resumes only at target minus half the differential,
      // at least 0.1. With target 20 and differential 1, it resumes at 19.5.
      double band = std::max(0.1, z.differential * 0.5);
      if (z.heatOn && z.actual >= target) z.heatOn = false;
      else if (!z.heatOn && z.actual <= target - band) z.heatOn = true;
      double hours = dt / 3600;
      // Gain while calling with a working boiler, loss proportional to the gap to outdoor, and
      // noise scaled by the square root of the step fraction. With heatRate 3 and 60 s, the gain
      // is 0.05 degrees.
      double change = (z.heatOn && !around.boilerFailed ? z.heatRate : 0) * hours -
                      z.lossRate * (z.actual - around.outdoor) * hours +
                      (Unit(s.rng) - 0.5) * 0.02 * std::sqrt(dt / kStep);
      z.actual += change;
    }
    s.sinceReading += dt;
    // sinceReading carries across calls, so readings fall every kReadingSpacing of simulated time
    // however ticks are split; offline zones and time clocks record 0.
    while (s.sinceReading >= kReadingSpacing) {
      s.sinceReading -= kReadingSpacing;
      for (size_t i = 0; i < s.zones.size(); ++i) {
        Zone& z = s.zones[i];
        bool off = i < offline.size() && offline[i];
        z.recent.push_back(off || z.timeClock ? 0 : Round1(z.actual));
        while (z.recent.size() > size_t(kReadings)) z.recent.pop_front();
      }
    }
  }
}

WeekTable EmptyWeek() {
  WeekTable w;
  for (auto& day : w)
    for (auto& slot : day) slot = json::Value::array({"24:00", 16});
  return w;
}

// Keeps the number of readings but zeroes each one.
void Rejoin(Zone& z) { std::fill(z.recent.begin(), z.recent.end(), 0.0); }

// Checks the whole schedule before ApplySchedule writes, so a rejected schedule changes nothing.
// Keys must be level or timer names and the first element a clock. Timers need a second clock,
// levels a number from 5 to 35; elements past the second are not checked.
Status CheckSchedule(const json::Value& schedule, bool timers) {
  if (!schedule.is_object()) return Fail("schedule must be an object of days");
  for (const auto& [day, levels] : schedule.items()) {
    if (DaysFor(day, kFormat7Day).empty()) return Fail("invalid day: " + day);
    if (!levels.is_object()) return Fail("invalid levels for " + day);
    for (const auto& [key, slot] : levels.items()) {
      std::string where = day + " " + key;
      if (SlotIndex(key, timers) < 0) return Fail("invalid level: " + key);
      if (!slot.is_array() || slot.size() < 2 || !slot[0].is_string())
        return Fail("invalid entry for " + where);
      if (ParseClock(slot[0].get<std::string>()) == -2)
        return Fail("invalid time for " + where);
      if (timers) {
        if (!slot[1].is_string() || ParseClock(slot[1].get<std::string>()) == -2)
          return Fail("invalid time for " + where);
      } else {
        auto t = json::AsNumber(slot[1]);
        if (!t || *t < 5 || *t > 35) return Fail("invalid temperature for " + where);
      }
    }
  }
  return {};
}

Status ApplySchedule(WeekTable& table, const json::Value& schedule, int format,
                     bool timers) {
  if (auto ok = CheckSchedule(schedule, timers); !ok) return ok;
  for (const auto& [day, levels] : schedule.items())
    for (int d : DaysFor(day, format))
      for (const auto& [key, slot] : levels.items())
        table[d][SlotIndex(key, timers)] = slot;
  return {};
}

// Prints only the rows a format exposes: rows 0 and 6 for 5Day2Day, row 0 for 24HoursFixed and all
// seven for 7Day. Any other format gives an empty object.
json::Value ScheduleJson(const WeekTable& table, int format, bool timers) {
  std::vector<int> days;
  if (format == kFormat5Day2Day) days = {0, 6};
  else if (format == kFormat7Day) days = {0, 1, 2, 3, 4, 5, 6};
  else if (format == kFormat24HoursFixed) days = {0};
  json::Value out = json::Value::object();
  const auto& names = timers ? kTimerNames : kLevelNames;
  for (int d : days) {
    json::Value day = json::Value::object();
    for (int l = 0; l < 4; ++l) day[names[l]] = table[d][l];
    out[kDayNames[d]] = day;
  }
  return out;
}

// Returns the 1-based level in force and writes its temperature to programmed when given, or 0
// when it is not a number. On a MakeComfort weekday at 07:00, wake at 06:30 gives 1. At 05:00 the
// previous day's sleep level gives 4.
int ActiveLevel(const Zone& z, int format, const Civil& local, double* programmed) {
  if (format == kFormatNonProgrammable) return 0;
  int now = local.hour * 60 + local.minute;
  // Today's latest level already begun, else the last one of an earlier day.
  for (int back = 0; back < 7; ++back) {
    // Steps back through the week without a negative remainder: weekday 1 with back 3 gives 5.
    int d = ((local.weekday - back) % 7 + 7) % 7;
    int best = -1, bestAt = -1;
    for (int l = 0; l < 4; ++l) {
      const json::Value& slot = z.comfort[d][l];
      if (!slot.is_array() || slot.empty() || !slot[0].is_string()) continue;
      int at = ParseClock(slot[0].get<std::string>());
      if (at < 0 || (back == 0 && at > now)) continue;
      // Using >= lets a later slot with the same time win.
      if (at >= bestAt) best = l, bestAt = at;
    }
    if (best >= 0) {
      if (programmed) *programmed = json::AsNumber(z.comfort[d][best][1]).value_or(0);
      return best + 1;
    }
  }
  return 0;
}

}  // namespace emberly::simhub

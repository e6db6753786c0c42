// The simulated hub's state: zones with their thermostats, stored profiles,
// hub-wide modes and settings, and the simple room physics that moves the
// temperatures. Plain data plus free functions; Sim adds locking.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "hubclock.h"
#include "json/json.h"

namespace emberly::simhub {

inline constexpr int kReadings = 96;          // 24 h of 15-minute readings
inline constexpr double kReadingSpacing = 900;  // seconds between readings
inline constexpr int kMaxZones = 64;
inline constexpr double kAmbient = 8;  // outdoor temperature rooms lose heat to

inline constexpr std::array<const char*, 7> kDayNames = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
inline constexpr std::array<const char*, 4> kLevelNames = {"wake", "leave", "return",
                                                           "sleep"};

// Schedule format codes as the hub reports them in FORMAT.
inline constexpr int kFormatNonProgrammable = 0;
inline constexpr int kFormat5Day2Day = 1;
inline constexpr int kFormat7Day = 2;
inline constexpr int kFormat24HoursFixed = 4;

/// One comfort level or timer slot per day; each entry is the hub's list
/// form (["07:00", 21, 16, true] or ["07:00", "09:00"]) kept verbatim so
/// that extra elements survive a round trip.
using WeekTable = std::array<std::array<json::Value, 4>, 7>;

struct Zone {
  int id = 0;
  std::string name;
  std::string serial;

  double actual = 20;   // measured temperature, °C
  double setTemp = 20;  // the target the user or schedule set
  bool tempOverride = false;
  bool heatOn = false;
  bool standby = false;
  bool timerOn = false;
  bool locked = false;
  std::string pin;  // four digits while locked
  bool holdOn = false;
  double holdTemp = 0;
  double holdLeft = 0;  // seconds of hold remaining
  int activeProfile = 0;
  bool windowOpen = false;
  int writes = 0;

  // Engineers' settings.
  double frostTemp = 12;
  int differential = 1;
  int outputDelay = 0;
  int maxPreheat = 2;
  int floorLimit = 28;
  int userLimit = 0;
  int64_t engineersStamp = 0;

  WeekTable comfort;
  WeekTable timers;
  std::deque<double> recent;  // oldest first, kReadings entries; 0 = no reading

  // Room character: heating gain in °C per hour, loss factor per hour.
  double heatRate = 2.8;
  double lossRate = 0.08;

  bool wasOffline = false;
  bool timeClock = false;  // switches a circuit on a timer; no sensor, no target
};

struct Profile {
  int id = 0;
  std::string name;
  WeekTable info;  // shown in the hub's current format
};

struct HubState {
  // The shapes real hubs were seen to send (words for formats, placeholders,
  // ints where the hub writes ints); false keeps the documented forms.
  bool real = true;
  std::vector<Zone> zones;
  std::vector<Profile> profiles;

  std::string firmware = "2134";
  bool away = false;
  int64_t holidayStart = 0;  // hub UTC seconds; 0 when no holiday is set
  int64_t holidayEnd = 0;
  int format = kFormat7Day;
  std::string corf = "C";
  double timeZone = 0;  // hours east of UTC
  bool dstAuto = true;
  std::string dstRegion = "UK";
  bool ntpOn = true;
  int64_t clockOffsetMs = 0;  // set by SET_DATE / SET_TIME, cleared by NTP
  int channel = 15;
  int64_t identifyUntil = 0;

  int64_t bootUtc = 0;  // seconds
  int64_t stampDevices = 0, stampEngineers = 0, stampProfiles = 0,
          stampSystem = 0, stampComfort = 0, stampTimers = 0;

  double simSeconds = 0;     // physics time advanced so far
  double sinceReading = 0;   // seconds since the last RECENT_TEMPS reading
  std::mt19937_64 rng;
};

struct StateOptions {
  int zones = 6;
  std::string firmware = "2134";
  uint64_t seed = 1;
  bool specShapes = false;
};

/// The time clock that follows the thermostats in the real shapes.
inline constexpr const char* kTimeClockName = "Upstairs Timer";

/// The hub as it is at power-on: deterministic for a given seed.
HubState MakeInitialState(const StateOptions& opt, int64_t wallMs);

/// Default zone names; past the list, "Zone N".
std::string DefaultZoneName(int index);

Zone* FindZone(HubState& s, std::string_view name);
const Zone* FindZone(const HubState& s, std::string_view name);
Profile* FindProfile(HubState& s, std::string_view name);
Profile* FindProfileById(HubState& s, int id);

/// The temperature the thermostat regulates to right now.
double EffectiveTarget(const HubState& s, const Zone& z, bool holidayActive);

/// What the house's surroundings do to it: a failed boiler leaves rooms
/// calling for heat that never comes; the outdoor temperature is what
/// rooms cool towards.
struct Surroundings {
  bool boilerFailed = false;
  double outdoor = kAmbient;
};

/// Moves physics time on: heating, losses, holds counting down, a new
/// RECENT_TEMPS reading every 15 minutes. Offline zones are frozen.
/// `offline` says, per zone index, whether that zone is offline.
void Advance(HubState& s, double seconds, const std::vector<bool>& offline,
             bool holidayActive, const Surroundings& around = {});

/// A thermostat that re-joins reports an empty (zero-filled) buffer.
void Rejoin(Zone& z);

/// Applies a schedule object ({"monday": {"wake": [...]}}) to a week table
/// under the hub's format: in 5 day / 2 day, "monday" stands for Monday to
/// Friday and "sunday" for the weekend; in 24 hours fixed "monday" is every
/// day. Fails (leaving the table alone) when the object is malformed.
Status ApplySchedule(WeekTable& table, const json::Value& schedule, int format,
                     bool timers);

/// The week table as the hub shows it in its format (empty object for
/// non-programmable).
json::Value ScheduleJson(const WeekTable& table, int format, bool timers);

/// A week with every level disabled, the base for a new stored profile.
WeekTable EmptyWeek();

/// Checks one schedule object without applying it.
Status CheckSchedule(const json::Value& schedule, bool timers);

/// The comfort level in force (1 wake .. 4 sleep; 0 when none) at a local
/// time, and its programmed temperature.
int ActiveLevel(const Zone& z, int format, const Civil& local, double* programmed);

/// FORMAT as real hubs write it: "SEVEN", "ONE"; the other two words are
/// guesses by the same pattern.
const char* FormatWord(int format);

/// "HH:MM" as minutes of the day; -1 for "24:00" (a disabled level);
/// -2 when malformed.
int ParseClock(std::string_view text);

/// Temperatures as the hub writes them: text with one decimal ("21.0").
std::string Temp1(double t);

}  // namespace emberly::simhub

// Read commands: the hub's view of its zones, settings and schedules.
#include <cmath>
#include <cstdio>

#include "commands_internal.h"
#include "hubclock.h"

namespace emberly::simhub::cmd {

namespace {

// The stat's clock: real hubs write the hour without a leading zero.
std::string StatClock(int h, int m, bool real) {
  // At 7:05 a real hub's form is "7:05"; otherwise it is "07:05".
  char buf[16];
  std::snprintf(buf, sizeof buf, real ? "%d:%02d" : "%02d:%02d", h, m);
  return buf;
}

// Real hubs write these temperatures as ints; a half degree stays a half.
json::Value WholeWhenReal(double t, bool real) {
  // 21.0 becomes the integer 21 for real hubs, while 21.5 stays 21.5.
  if (real && t == std::floor(t)) return int64_t(t);
  return t;
}

// How a time clock's live record differs from a thermostat's. Nobody has
// published one, so every guess about it is kept here.
void MarkTimeClock(json::Value& d) {
  // Overwrites members that Device has already set, so it must run after them.
  d["THERMOSTAT"] = false;
  d["TIMECLOCK"] = true;
  d["ACTUAL_TEMP"] = "255.255";
  d["SET_TEMP"] = "255.255";
  d["HEAT_ON"] = false;
  d["HEAT_MODE"] = false;
  d["ACTIVE_LEVEL"] = 0;
  d["PRG_TEMP"] = 0;
}

// Hold time left as the hub shows it: hours and minutes, "1:05".
std::string HoldTime(double seconds) {
  // Rounds up to whole minutes: 61 seconds shows "0:02" and 3900 shows "1:05". Negative time left
  // shows "0:00".
  int minutes = int(std::ceil(std::max(0.0, seconds) / 60));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d", minutes / 60, minutes % 60);
  return buf;
}

// Reads a plain decimal string. Any non-digit, or a value above 1000000, gives 0, and so does an
// empty string. "2134" gives 2134; "2.1" gives 0.
int HubVersion(const std::string& firmware) {
  int v = 0;
  for (char ch : firmware) {
    if (ch < '0' || ch > '9') return 0;
    v = v * 10 + (ch - '0');
    if (v > 1000000) return 0;
  }
  return v;
}

json::Value Temps(const std::deque<double>& readings) {
  json::Value out = json::Value::array();
  for (double r : readings) out.push_back(Temp1(r));
  return out;
}

// The local time is passed in, so every device in one reply reads the same clock.
json::Value Device(const Ctx& c, const Zone& z, const Civil& local, bool holiday) {
  bool offline = c.Offline(z);
  double programmed = z.setTemp;
  // ActiveLevel may replace programmed; when it does not, the zone's set temperature is reported.
  int level = ActiveLevel(z, c.s.format, local, &programmed);
  json::Value d = json::Value::object();
  d["ACTIVE_LEVEL"] = level;
  d["ACTIVE_PROFILE"] = z.activeProfile;
  d["ACTUAL_TEMP"] = Temp1(z.actual);
  d["AVAILABLE_MODES"] = json::Value::array({"heat"});
  d["AWAY"] = c.s.away;
  d["COOL_MODE"] = false;
  d["COOL_ON"] = false;
  d["COOL_TEMP"] = 0;
  // Real hubs' "not applicable": no floor probe, no modulation, no target.
  bool real = c.s.real;
  d["CURRENT_FLOOR_TEMPERATURE"] = real ? json::Value(127.5) : json::Value(127);
  d["DATE"] = kDayNames[local.weekday];
  d["DEVICE_ID"] = z.id;
  d["FAN_CONTROL"] = "Automatic";
  d["FAN_SPEED"] = "Off";
  d["FLOOR_LIMIT"] = false;
  d["HC_MODE"] = "HEATING";
  d["HEAT_MODE"] = true;
  // An offline zone never reports heating.
  d["HEAT_ON"] = z.heatOn && !offline;
  d["HOLD_COOL"] = 0;
  d["HOLD_OFF"] = false;
  d["HOLD_ON"] = z.holdOn;
  d["HOLD_TEMP"] = WholeWhenReal(z.holdTemp, real);
  d["HOLD_TIME"] = HoldTime(z.holdOn ? z.holdLeft : 0);
  d["HOLIDAY"] = holiday;
  // Whole days left, rounded up: 90000 seconds left gives 2.
  d["HOLIDAY_DAYS"] = holiday ? int((c.s.holidayEnd - c.Now() + 86399) / 86400) : 0;
  d["HUMIDITY"] = 0;
  d["LOCK"] = z.locked;
  d["LOW_BATTERY"] = c.LowBattery(z);
  d["MANUAL_OFF"] = false;
  d["MODELOCK"] = false;
  d["MODULATION_LEVEL"] = real ? 170 : 0;
  d["OFFLINE"] = offline;
  // A real hub shows "0000" for a zone that is not locked.
  d["PIN_NUMBER"] = real && !z.locked ? std::string("0000") : z.pin;
  d["PREHEAT_ACTIVE"] = false;
  d["PRG_TEMP"] = WholeWhenReal(programmed, real);
  d["PRG_TIMER"] = false;
  d["RECENT_TEMPS"] = Temps(z.recent);
  d["RELATIVE_HUMIDITY"] = 0;
  // A real hub in standby shows the "255.5" marker. Otherwise a hold shows its hold temperature.
  d["SET_TEMP"] = real && z.standby ? "255.5" : Temp1(z.holdOn ? z.holdTemp : z.setTemp);
  d["STANDBY"] = z.standby;
  d["SWITCH_DELAY_LEFT"] = "0:00";
  d["TEMPORARY_SET_FLAG"] = z.tempOverride;
  d["THERMOSTAT"] = true;
  d["TIME"] = StatClock(local.hour, local.minute, real);
  d["TIMER_ON"] = z.timerOn;
  d["WINDOW_OPEN"] = z.windowOpen;
  d["WRITE_COUNT"] = z.writes;
  d["ZONE_NAME"] = z.name;
  // Time clocks have these members replaced after everything else is set.
  if (z.timeClock) MarkTimeClock(d);
  return d;
}

Result<json::Value> LiveData(Ctx& c, const json::Value&) {
  const HubState& s = c.s;
  // Computed once, so the devices and the hub fields describe the same moment.
  Civil local = CivilFromSeconds(HubLocal(s, c.utc));
  bool holiday = HolidayActive(s, c.utc);
  json::Value out = json::Value::object();
  out["CLOSE_DELAY"] = 0;
  out["COOL_INPUT"] = false;
  out["HOLIDAY_END"] = s.holidayEnd;
  out["HUB_AWAY"] = s.away;
  out["HUB_HOLIDAY"] = holiday;
  // Local seconds, not UTC.
  out["HUB_TIME"] = HubLocal(s, c.utc);
  out["OPEN_DELAY"] = 0;
  out["TIMESTAMP_DEVICE_LISTS"] = s.stampDevices;
  out["TIMESTAMP_ENGINEERS"] = s.stampEngineers;
  out["TIMESTAMP_PROFILE_0"] = s.stampProfiles;
  out["TIMESTAMP_PROFILE_COMFORT_LEVELS"] = s.stampComfort;
  out["TIMESTAMP_PROFILE_TIMERS"] = s.stampTimers;
  // One timers stamp is sent under both names.
  out["TIMESTAMP_PROFILE_TIMERS_0"] = s.stampTimers;
  out["TIMESTAMP_RECIPES"] = s.stampSystem;
  out["TIMESTAMP_SYSTEM"] = s.stampSystem;
  json::Value devices = json::Value::array();
  for (const auto& z : s.zones) devices.push_back(Device(c, z, local, holiday));
  out["devices"] = devices;
  return out;
}

// The members only real hubs were seen to send, in their types.
void RealSystem(const Ctx& c, json::Value& out) {
  const HubState& s = c.s;
  out["ALT_TIMER_FORMAT"] = FormatWord(s.format);
  out["COOLBOX"] = "heating";
  out["COOLBOX_OVERRIDE"] = nullptr;
  out["COOLBOX_PRESENT"] = 0;
  out["DEVICE_ID"] = "NeoHub";
  out["FORMAT"] = FormatWord(s.format);
  json::Value ids = json::Value::array();
  for (const auto& z : s.zones) ids.push_back(z.id);
  out["GDEVLIST"] = ids;
  out["LEGACY_LOCAL_PORT"] = true;
  out["NO_RF_BROADCAST"] = false;
  out["PARTITION"] = "4";
  out["TIMEZONESTR"] = nullptr;
  out["UTC"] = int64_t(c.utc);
}

Result<json::Value> System(Ctx& c, const json::Value&) {
  const HubState& s = c.s;
  // The stopped fault only changes what is reported; ntpOn itself is untouched. The faults pointer
  // may be null.
  bool ntpRunning = s.ntpOn && !(c.env.faults && c.env.faults->ntpStopped);
  json::Value out = json::Value::object();
  out["ALT_TIMER_FORMAT"] = 4;
  out["CORF"] = s.corf;
  out["DEVICE_ID"] = "NetworkHub";
  out["DST_AUTO"] = s.dstAuto;
  out["DST_ON"] = HubDstOn(s, c.utc);
  out["EXTENDED_HISTORY"] = "on";
  out["FORMAT"] = s.format;
  out["GDPR_ENABLE"] = false;
  out["GLOBAL_HC_MODE"] = "heating";
  out["GLOBAL_SYSTEM_TYPE"] = "HeatOnly";
  out["HEATING_LEVELS"] = 4;
  out["HUB_TYPE"] = 2;
  out["HUB_VERSION"] = HubVersion(s.firmware);
  out["LEGACY_LOCAL_PORT"] = false;
  out["NTP_ON"] = ntpRunning ? "Running" : "Stopped";
  out["PARTITION"] = "1";
  out["TIMESTAMP"] = s.stampSystem;
  out["TIME_ZONE"] = s.timeZone;
  // Rounded to milliseconds.
  out["UTC"] = std::round(c.utc * 1000) / 1000;
  out["ZIGBEE_CHANNEL"] = std::to_string(s.channel);
  // A real hub drops GDPR_ENABLE, then RealSystem overwrites its members.
  if (s.real) {
    out.erase("GDPR_ENABLE");
    RealSystem(c, out);
  }
  return out;
}

// 12 is a thermostat, 13 a time clock; 170 stands for "not applicable".
void RealEngineers(const Zone& z, json::Value& e) {
  // Runs after the general members, so these values win.
  e["COOL_ENABLE"] = false;
  e["DEADBAND"] = 170;
  e["DEVICE_TYPE"] = z.timeClock ? 13 : 12;
  e["DEW_POINT"] = false;
  e["PUMP_DELAY"] = 170;
  e["RF_SENSOR_MODE"] = "self";
  e["SENSOR_MODE"] = "BUILT_IN";
  e["STAT_FAILSAFE"] = 0;
  e["ULTRA_VERSION"] = 0;
}

Result<json::Value> Engineers(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  for (const auto& z : c.s.zones) {
    json::Value e = json::Value::object();
    e["DEADBAND"] = 2;
    e["DEVICE_ID"] = z.id;
    e["DEVICE_TYPE"] = 1;
    e["FLOOR_LIMIT"] = z.floorLimit;
    e["FROST_TEMP"] = WholeWhenReal(z.frostTemp, c.s.real);
    e["MAX_PREHEAT"] = z.maxPreheat;
    e["OUTPUT_DELAY"] = z.outputDelay;
    e["PUMP_DELAY"] = 0;
    e["RF_SENSOR_MODE"] = "off";
    e["SENSOR_MODE"] = "air";
    e["STAT_VERSION"] = 130;
    e["SWITCH_DELAY"] = 0;
    e["SWITCHING DIFFERENTIAL"] = z.differential;
    e["SYSTEM_TYPE"] = 0;
    e["TIMESTAMP"] = z.engineersStamp;
    e["USER_LIMIT"] = z.userLimit;
    e["WINDOW_SWITCH_OPEN"] = false;
    if (c.s.real) RealEngineers(z, e);
    // Keyed by zone name, so a later zone with the same name replaces an earlier one.
    out[z.name] = e;
  }
  return out;
}

Result<json::Value> Profiles(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  for (const auto& p : c.s.profiles) {
    json::Value e = json::Value::object();
    e["PROFILE_ID"] = p.id;
    // Only real hubs send the null "group" member.
    if (c.s.real) e["group"] = nullptr;
    e["info"] = ScheduleJson(p.info, c.s.format, false);
    e["name"] = p.name;
    out[p.name] = e;
  }
  return out;
}

Result<json::Value> Holiday(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  json::Value ids = json::Value::array();
  // Every zone is listed whenever a holiday start is stored, even one that has not begun yet or is
  // already over.
  if (c.s.holidayStart != 0)
    for (const auto& z : c.s.zones) ids.push_back(z.name);
  out["end"] = c.s.holidayEnd;
  out["ids"] = ids;
  out["start"] = c.s.holidayStart;
  return out;
}

Result<json::Value> Firmware(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  out["HUB_VERSION"] = HubVersion(c.s.firmware);
  out["firmware version"] = c.s.firmware;
  return out;
}

Result<json::Value> ZoneIds(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  for (const auto& z : c.s.zones) out[z.name] = z.id;
  return out;
}

Result<json::Value> Serials(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  for (const auto& z : c.s.zones) out[z.name] = json::Value::array({z.id, z.serial, 1});
  return out;
}

Result<json::Value> Statistics(Ctx& c, const json::Value&) {
  json::Value out = json::Value::object();
  out["COMMANDS"] = c.env.commands;
  out["CONNECTIONS"] = c.env.connections;
  // Clamped at 0 for when the clock has been set to before boot.
  out["UPTIME"] = std::max<int64_t>(0, c.Now() - c.s.bootUtc);
  return out;
}

// The zone's own programme in the shape of a stored profile.
json::Value OwnProgramme(const Zone& z, const WeekTable& week, int format, bool timers) {
  json::Value p = json::Value::object();
  // The zone's own programme always carries id 0.
  p["PROFILE_ID"] = 0;
  p["info"] = ScheduleJson(week, format, timers);
  p["name"] = z.name;
  json::Value out = json::Value::object();
  out["profiles"] = json::Value::array({p});
  return out;
}

Result<json::Value> Profile0(Ctx& c, const json::Value& arg) {
  auto zones = Zones(c, arg);
  if (!zones) return Fail(zones.error());
  // Only the first of the named zones is reported.
  return OwnProgramme(*zones->front(), zones->front()->comfort, c.s.format, false);
}

Result<json::Value> Timer0(Ctx& c, const json::Value& arg) {
  auto zones = Zones(c, arg);
  if (!zones) return Fail(zones.error());
  return OwnProgramme(*zones->front(), zones->front()->timers, c.s.format, true);
}

// A reply with one member per named zone.
template <typename F>
Handler PerZone(F f) {
  // Zone selection errors fail the whole reply. Otherwise each selected zone adds its members
  // through f.
  return [f](Ctx& c, const json::Value& arg) -> Result<json::Value> {
    auto zones = Zones(c, arg);
    if (!zones) return Fail(zones.error());
    json::Value out = json::Value::object();
    for (Zone* z : *zones) f(c, *z, out);
    return out;
  };
}

}  // namespace

void AddReads(Table& t) {
  t["FIRMWARE"] = Firmware;
  t["GET_LIVE_DATA"] = LiveData;
  t["INFO"] = LiveData;
  t["GET_SYSTEM"] = System;
  t["GET_ENGINEERS"] = Engineers;
  t["ENGINEERS_DATA"] = Engineers;
  t["GET_PROFILES"] = Profiles;
  t["GET_HOLIDAY"] = Holiday;
  t["GET_ZONES"] = ZoneIds;
  t["DEVICES_SN"] = Serials;
  t["STATISTICS"] = Statistics;
  t["GET_PROFILE_0"] = Profile0;
  t["GET_TIMER_0"] = Timer0;
  t["READ_COMFORT_LEVELS"] = PerZone([](Ctx& c, const Zone& z, json::Value& out) {
    // Non-programmable zones have no comfort levels to report.
    if (c.s.format != kFormatNonProgrammable)
      out[z.name] = ScheduleJson(z.comfort, c.s.format, false);
  });
  t["VIEW_ROC"] = PerZone([](Ctx&, const Zone& z, json::Value& out) {
    // Minutes the room needs to warm by one degree near its target.
    double perHour = z.heatRate - z.lossRate * (z.setTemp - kAmbient);
    // Below 0.25 degrees an hour the answer is fixed at 240 minutes, which is what 60 / 0.25 would
    // give. At 1.5 degrees an hour it is 40 minutes.
    out[z.name] = perHour <= 0.25 ? 240 : int(std::lround(60 / perHour));
  });
  t["GET_TEMPLOG"] = PerZone([](Ctx&, const Zone& z, json::Value& out) {
    // The same readings that GET_LIVE_DATA sends as RECENT_TEMPS.
    out[z.name] = Temps(z.recent);
  });
}

}  // namespace emberly::simhub::cmd

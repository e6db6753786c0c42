// Write commands that act on the hub as a whole: stored profiles, away and
// holiday, schedule format, units, clock and time synchronisation, radio.
#include <algorithm>
#include <cmath>

#include "commands_internal.h"
#include "hubclock.h"

namespace emberly::simhub::cmd {

namespace {

// Each call builds one handler that stores the captured flag. Unlike most writes here, it leaves
// every timestamp as it is.
Handler Away(bool on) {
  return [on](Ctx& c, const json::Value&) -> Result<json::Value> {
    c.s.away = on;
    return Ok(on ? "away on" : "away off");
  };
}

// The argument must be an object with "name" and "info". The schedule is checked before anything
// is written, so a rejected schedule leaves the stored profiles unchanged.
Result<json::Value> StoreProfile(Ctx& c, const json::Value& arg) {
  if (!arg.is_object()) return Fail(BadArg(c, "expected {\"name\": ..., \"info\": ...}"));
  const json::Value* name = json::Member(arg, "name");
  const json::Value* info = json::Member(arg, "info");
  if (!name || !info) return Fail(BadArg(c, "name and info required"));
  auto n = Text(c, *name, "name");
  if (!n) return Fail(n.error());
  // Works on a copy, so the firmware rewrite below never changes the caller's argument.
  json::Value schedule = *info;
  if (auto ok = CheckSchedule(schedule, false); !ok) return Fail(BadArg(c, ok.error().message));
  // Firmware 2218 writes the weekend row of a 5 day / 2 day profile over
  // the weekday row as well.
  if (c.s.firmware == "2218" && schedule.size() == 2 && schedule.contains("monday") &&
      schedule.contains("sunday"))
    schedule["monday"] = schedule["sunday"];
  // A name that is already stored is overwritten in place and keeps its id.
  Profile* p = FindProfile(c.s, *n);
  if (!p) {
    // A new id is one more than the largest id in use, and at least 1. With ids 1 and 4 stored it
    // is 5; with none stored it is 1.
    int id = 1;
    for (const auto& q : c.s.profiles) id = std::max(id, q.id + 1);
    // A new profile starts from an empty week, and the checked schedule is applied over it.
    c.s.profiles.push_back({id, *n, EmptyWeek()});
    // The pointer into the vector stays valid only until the vector next changes.
    p = &c.s.profiles.back();
  }
  (void)ApplySchedule(p->info, schedule, c.s.format, false);
  // Readers see the new profiles stamp and can tell the stored profiles changed.
  c.s.stampProfiles = c.Now();
  return Ok("profile stored");
}

Result<json::Value> ClearProfile(Ctx& c, const json::Value& arg) {
  // Takes either a bare name or a one-element array holding it.
  const json::Value& v = arg.is_array() && arg.size() == 1 ? arg[0] : arg;
  auto n = Text(c, v, "profile name");
  if (!n) return Fail(n.error());
  auto it = std::find_if(c.s.profiles.begin(), c.s.profiles.end(),
                         [&](const Profile& p) { return p.name == *n; });
  if (it == c.s.profiles.end()) return Fail("profile not found: " + *n);
  // Zones keep the schedule last transferred to them.
  for (auto& z : c.s.zones)
    if (z.activeProfile == it->id) z.activeProfile = 0;
  // Erased only after the zone pass, which reads it->id; the erase invalidates the iterator.
  c.s.profiles.erase(it);
  c.s.stampProfiles = c.Now();
  return Ok("profile removed");
}

// Takes [old name, new name]. The id is unchanged, so zones that refer to the profile still refer
// to it.
Result<json::Value> ProfileTitle(Ctx& c, const json::Value& arg) {
  if (auto ok = Arity(c, arg, 2); !ok) return Fail(ok.error());
  auto from = Text(c, arg[0], "old name");
  if (!from) return Fail(from.error());
  auto to = Text(c, arg[1], "new name");
  if (!to) return Fail(to.error());
  Profile* p = FindProfile(c.s, *from);
  if (!p) return Fail("profile not found: " + *from);
  // Renaming a profile to its own name succeeds. A name held by another profile fails.
  if (*to != *from && FindProfile(c.s, *to)) return Fail("profile already exists: " + *to);
  p->name = *to;
  c.s.stampProfiles = c.Now();
  return Ok("profile renamed");
}

// Local wall-clock seconds to hub UTC under the hub's zone and summer time.
int64_t LocalToUtc(const HubState& s, int64_t local) {
  // The zone offset is rounded to whole seconds, so a zone of 5.5 subtracts 19800.
  int64_t utc = local - int64_t(std::lround(s.timeZone * 3600));
  // Summer time is tested one hour before the standard-time UTC, which is the moment it would be
  // if summer time were in force. For UK with zone 0, 12:00 local in July gives 12:00, DstActive
  // at 11:00 is true, and the result is 11:00 UTC.
  if (s.dstAuto && DstActive(s.dstRegion, utc - 3600)) utc -= 3600;
  return utc;
}

// A holiday stamp: HHMMSSDDMMYYYY ("18000024122025" is 18:00:00 on
// 24/12/2025), the form the hub documents. The older short form HHMMSS, DD,
// the month without padding, "0", YY ("1800002412025") is still taken, and a
// plain number is taken as Unix seconds.
Result<int64_t> HolidayStamp(const Ctx& c, const json::Value& v) {
  if (auto n = json::AsNumber(v)) {
    // Numbers from 0 up to this bound are taken as Unix seconds, with any fraction cut off.
    if (*n < 0 || *n > 4102444800.0) return Fail(BadArg(c, "holiday time out of range"));
    return int64_t(*n);
  }
  Error bad = BadArg(c, "holiday times are HHMMSSDDMMYYYY stamps");
  if (!v.is_string()) return Fail(bad);
  const std::string& t = v.get_ref<const std::string&>();
  // Only digits pass. An empty string passes this test but fails the length check below.
  if (!std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return Fail(bad);
  // Each substring is all digits and non-empty, so std::stoi always has a number to read.
  auto num = [&](size_t at, size_t len) { return std::stoi(t.substr(at, len)); };
  int month, year;
  if (t.size() == 14) {
    month = num(8, 2);
    year = num(10, 4);
  } else if (t.size() >= 12 && t.size() <= 13 && t[t.size() - 3] == '0') {
    month = num(8, t.size() - 11);
    year = 2000 + num(t.size() - 2, 2);
  } else {
    return Fail(bad);
  }
  // Both forms keep hour, minute, second and day in the first eight digits.
  int hour = num(0, 2), minute = num(2, 2), second = num(4, 2), day = num(6, 2);
  if (hour > 23 || minute > 59 || second > 59 || !ValidDate(year, month, day))
    return Fail(BadArg(c, "no such date or time: " + t));
  // The stamp is read as hub local time and turned into UTC with the hub's current zone and
  // summer-time settings.
  int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return LocalToUtc(c.s, local);
}

Result<json::Value> SetHoliday(Ctx& c, const json::Value& arg) {
  // Both stamps are checked before anything is written. A start in the past is allowed, as long as
  // the end is still ahead.
  if (auto ok = Arity(c, arg, 2); !ok) return Fail(ok.error());
  auto start = HolidayStamp(c, arg[0]);
  if (!start) return Fail(start.error());
  auto end = HolidayStamp(c, arg[1]);
  if (!end) return Fail(end.error());
  if (*end <= *start) return Fail(BadArg(c, "holiday must end after it starts"));
  if (*end <= c.Now()) return Fail(BadArg(c, "holiday is already over"));
  c.s.holidayStart = *start;
  c.s.holidayEnd = *end;
  return Ok("holiday set");
}

Result<json::Value> CancelHoliday(Ctx& c, const json::Value&) {
  // A start of 0 is what GET_HOLIDAY reads as "no holiday".
  c.s.holidayStart = c.s.holidayEnd = 0;
  return Ok("holiday cancelled");
}

Result<json::Value> SetFormat(Ctx& c, const json::Value& arg) {
  static const std::pair<const char*, int> kFormats[] = {
      {"NONPROGRAMMABLE", kFormatNonProgrammable},
      {"5DAY/2DAY", kFormat5Day2Day},
      {"7DAY", kFormat7Day},
      {"24HOURSFIXED", kFormat24HoursFixed}};
  for (const auto& [name, code] : kFormats) {
    // The match is exact and case-sensitive. An argument that is not a string skips every entry
    // and reaches the failure below.
    if (!arg.is_string() || arg.get_ref<const std::string&>() != name) continue;
    // A new format rewrites every programme to what it can express.
    c.s.format = code;
    // Every zone's comfort and timer weeks, and every stored profile, are rewritten to the new
    // format.
    for (auto& z : c.s.zones) Normalize(z.comfort, code), Normalize(z.timers, code);
    for (auto& p : c.s.profiles) Normalize(p.info, code);
    // The timers stamp is not among the stamps set here.
    c.s.stampSystem = c.s.stampComfort = c.s.stampProfiles = c.Now();
    return Ok("format was set");
  }
  return Fail(BadArg(c, "format must be NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY or 7DAY"));
}

Result<json::Value> SetTempFormat(Ctx& c, const json::Value& arg) {
  // Only the exact strings "C" and "F" pass.
  if (!arg.is_string() || (arg != "C" && arg != "F"))
    return Fail(BadArg(c, "unit must be C or F"));
  c.s.corf = arg.get<std::string>();
  c.s.stampSystem = c.Now();
  return Ok("temperature format set");
}

Result<json::Value> TimeZone(Ctx& c, const json::Value& arg) {
  // A fractional zone is kept as given; LocalToUtc and SetLocal both scale it by 3600.
  auto tz = Number(c, arg, "time zone", -12, 14);
  if (!tz) return Fail(tz.error());
  c.s.timeZone = *tz;
  c.s.stampSystem = c.Now();
  return Ok("timezone was set");
}

Result<json::Value> DstOn(Ctx& c, const json::Value& arg) {
  // DstActive applies the UK/EU rule to every region except "NZ", so "UK" and "EU" behave alike.
  if (!arg.is_string() || (arg != "UK" && arg != "EU" && arg != "NZ"))
    return Fail(BadArg(c, "region must be UK, EU or NZ"));
  c.s.dstAuto = true;
  c.s.dstRegion = arg.get<std::string>();
  c.s.stampSystem = c.Now();
  return Ok("dst on");
}

Result<json::Value> DstOff(Ctx& c, const json::Value&) {
  c.s.dstAuto = false;
  c.s.stampSystem = c.Now();
  return Ok("dst off");
}

Handler Ntp(bool on) {
  return [on](Ctx& c, const json::Value&) -> Result<json::Value> {
    c.s.ntpOn = on;
    // Only starting synchronisation clears the offset left by SET_DATE/SET_TIME. Stopping it keeps
    // the clock as it is.
    if (on) c.s.clockOffsetMs = 0;  // synchronising puts the clock right
    c.s.stampSystem = c.Now();
    return Ok(on ? "ntp client started" : "ntp client stopped");
  };
}

// Moves the hub's clock so that its local wall-clock time reads `wanted`.
void SetLocal(Ctx& c, double wanted) {
  // Summer time as it is at the moment set, not as it is now: a date set
  // across a change of season keeps the time of day it was given.
  const double standard = wanted - c.s.timeZone * 3600;
  // For UK with zone 0, a wanted 12:00 on a July day gives standard 12:00. HubDstOn at 11:00 is
  // true, so the target is 11:00 UTC.
  const double utc = HubDstOn(c.s, standard - 3600) ? standard - 3600 : standard;
  // The offset grows by the gap between the target and the hub's present UTC, in rounded
  // milliseconds, so later clock readings run on from the time that was set. c.utc itself is not
  // updated here.
  c.s.clockOffsetMs += int64_t(std::llround((utc - c.utc) * 1000));
}

// Takes [year, month, day] with the year from 2000 to 2099, and keeps the current local time of
// day.
Result<json::Value> SetDate(Ctx& c, const json::Value& arg) {
  if (auto ok = Arity(c, arg, 3); !ok) return Fail(ok.error());
  auto y = Whole(c, arg[0], "year", 2000, 2099);
  if (!y) return Fail(y.error());
  auto m = Whole(c, arg[1], "month", 1, 12);
  if (!m) return Fail(m.error());
  auto d = Whole(c, arg[2], "day", 1, 31);
  if (!d) return Fail(d.error());
  // The day range alone would let through 31/4 or 29/2 in a common year; ValidDate rejects those.
  if (!ValidDate(*y, *m, *d)) return Fail(BadArg(c, "no such date"));
  Civil now = CivilFromSeconds(HubLocal(c.s, c.utc));
  double dayTime = now.hour * 3600 + now.minute * 60 + now.second;
  SetLocal(c, double(DaysFromCivil(*y, *m, *d)) * 86400 + dayTime);
  return Ok("date was set");
}

// Takes [hours, minutes] or [hours, minutes, seconds], with seconds 0 when absent, and keeps the
// current local date.
Result<json::Value> SetTime(Ctx& c, const json::Value& arg) {
  if (!arg.is_array() || arg.size() < 2 || arg.size() > 3)
    return Fail(BadArg(c, "expected [hours, minutes]"));
  auto h = Whole(c, arg[0], "hours", 0, 23);
  if (!h) return Fail(h.error());
  auto m = Whole(c, arg[1], "minutes", 0, 59);
  if (!m) return Fail(m.error());
  int sec = 0;
  if (arg.size() == 3) {
    auto s = Whole(c, arg[2], "seconds", 0, 59);
    if (!s) return Fail(s.error());
    sec = *s;
  }
  int64_t local = HubLocal(c.s, c.utc);
  // Local midnight of today. From 14:30:15 local it steps back 52215 seconds.
  int64_t midnight = local - CivilFromSeconds(local).hour * 3600 -
                     CivilFromSeconds(local).minute * 60 - CivilFromSeconds(local).second;
  SetLocal(c, double(midnight + *h * 3600 + *m * 60 + sec));
  return Ok("time was set");
}

Result<json::Value> Identify(Ctx& c, const json::Value&) {
  // The LED flashes for 30 seconds from now; a repeat call restarts the 30 seconds.
  c.s.identifyUntil = c.Now() + 30;
  return Ok("flashing led");
}

Result<json::Value> SetChannel(Ctx& c, const json::Value& arg) {
  // Only radio channels 11 to 26 are accepted.
  auto ch = Whole(c, arg, "channel", 11, 26);
  if (!ch) return Fail(ch.error());
  c.s.channel = *ch;
  c.s.stampSystem = c.Now();
  return Ok("changing channel, stats will rejoin");
}

}  // namespace

// Each command name maps to one handler; assigning a name that is already in the table replaces
// its handler. Away and Ntp each build two handlers from one factory.
void AddHubWrites(Table& t) {
  t["STORE_PROFILE"] = StoreProfile;
  t["CLEAR_PROFILE"] = ClearProfile;
  t["PROFILE_TITLE"] = ProfileTitle;
  t["AWAY_ON"] = Away(true);
  t["AWAY_OFF"] = Away(false);
  t["HOLIDAY"] = SetHoliday;
  t["CANCEL_HOLIDAY"] = CancelHoliday;
  t["SET_FORMAT"] = SetFormat;
  t["SET_TEMP_FORMAT"] = SetTempFormat;
  t["TIME_ZONE"] = TimeZone;
  t["DST_ON"] = DstOn;
  t["DST_OFF"] = DstOff;
  t["NTP_ON"] = Ntp(true);
  t["NTP_OFF"] = Ntp(false);
  t["SET_DATE"] = SetDate;
  t["SET_TIME"] = SetTime;
  t["IDENTIFY"] = Identify;
  t["SET_CHANNEL"] = SetChannel;
}

}  // namespace emberly::simhub::cmd

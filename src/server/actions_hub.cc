// Actions on the hub as a whole: profiles, away and holiday modes, its own
// settings and clock, and raw commands typed by the user.
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "hub/client.h"
#include "json/json.h"
#include "server/actions_internal.h"

namespace emberly::server {

namespace {

// A required number within bounds, cut to its whole part.
Result<double> Integer(const json::Value& req, std::string_view key,
                       double min, double max) {
  // The range is checked before truncation, so with 1..999 the value 999.5 passes and becomes 999,
  // while 0.5 fails.
  auto v = Num(req, key, min, max);
  if (!v) return v;
  // std::trunc rounds toward zero, so 3.9 gives 3.
  return std::trunc(*v);
}

// SET_DATE then SET_TIME; a failing date stops before the time is sent.
Result<json::Raw> SetDateTimeTo(hub::Client& hub, double year, double month,
                                double day, double hour, double minute) {
  // If the date succeeds and the time then fails, the new date stays set on the hub while the
  // action reports the error.
  auto date = Send(hub, hub::Command("SET_DATE", json::Value::array({year, month, day})),
                   {"date"});
  if (!date) return Fail(date.error());
  auto time = Send(hub, hub::Command("SET_TIME", json::Value::array({hour, minute})),
                   {"time"});
  if (!time) return Fail(time.error());
  // The answer holds both replies as a two-element list, date first.
  return AsRawList({*date, *time});
}

// Reads exactly n digits at s[i] (advancing i); -1 when they are not there.
int Digits(std::string_view s, size_t& i, size_t n) {
  // i is advanced only on success, so a failed read leaves the position unchanged.
  if (i + n > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    // n is at most 4 at every call, so v cannot overflow.
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

bool Literal(std::string_view s, size_t& i, char c) {
  // Past the end, or a different character, is a failed match that leaves i unchanged.
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool IsDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// A holiday date from the request, as its stamp.
Result<std::string> HolidayArg(const json::Value& req, std::string_view key) {
  std::string text = Trimmed(Field(req, key));
  if (text.empty()) return Fail("holiday dates required");
  auto t = ParseHolidayTime(text);
  if (!t) return Fail("bad date " + json::QuoteText(text));
  return HolidayStamp(*t);
}

// An on/off pair whose argument is always 0.
Result<json::Raw> SwitchZero(hub::Client& hub, const json::Value& req,
                             const char* on, const char* off,
                             std::string_view word) {
  const char* c = Truthy(Field(req, "on")) ? on : off;
  return SendRaw(hub, hub::Command(c, 0), {word});
}

}  // namespace

Result<HolidayTime> ParseHolidayTime(std::string_view s) {
  HolidayTime t{};
  size_t i = 0;
  auto bad = [] { return Fail("bad date"); };
  if ((t.year = Digits(s, i, 4)) < 0 || !Literal(s, i, '-')) return bad();
  if ((t.month = Digits(s, i, 2)) < 0 || !Literal(s, i, '-')) return bad();
  if ((t.day = Digits(s, i, 2)) < 0 || !Literal(s, i, 'T')) return bad();
  // The hour may have one digit, as date-time inputs of some browsers give.
  if ((t.hour = Digits(s, i, IsDigit(s, i + 1) ? 2 : 1)) < 0) return bad();
  if (!Literal(s, i, ':') || (t.minute = Digits(s, i, 2)) < 0) return bad();
  // Seconds are optional; without them, t.second stays 0 from the value initialization above.
  if (i < s.size()) {
    if (!Literal(s, i, ':') || (t.second = Digits(s, i, 2)) < 0) return bad();
    // A fraction needs '.' or ',' followed by a digit; its digits are skipped and dropped.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s, i + 1)) {
      i += 2;
      while (IsDigit(s, i)) ++i;
    }
    if (i < s.size()) {
      // A zone: the wall-clock time stays as written, so only its form counts.
      if (!Literal(s, i, 'Z')) {
        if (s[i] != '+' && s[i] != '-') return bad();
        ++i;
        int oh = Digits(s, i, 2);
        if (oh < 0 || !Literal(s, i, ':')) return bad();
        int om = Digits(s, i, 2);
        // The offset is checked for form only and never used; for example, "+05:30" is read and
        // discarded.
        if (om < 0 || oh > 24 || om > 60) return bad();
      }
      // Nothing may follow the zone, so "...Zx" fails.
      if (i != s.size()) return bad();
    }
  }
  using namespace std::chrono;
  // chrono's year_month_day checks the calendar, leap years included: 2023-02-29 fails, but
  // 2024-02-29 passes.
  year_month_day date{year{t.year}, month{unsigned(t.month)},
                      day{unsigned(t.day)}};
  // Hour 24 and second 60 are refused even where some formats allow them.
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return bad();
  return t;
}

std::string HolidayStamp(const HolidayTime& t) {
  char buf[32];
  // Fields go out in the order hour, minute, second, day, month, year: 2024-12-24T08:05 gives
  // "08050024122024". Every field is bounded by the parse, so 32 bytes is more than enough.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%04d", t.hour, t.minute,
                t.second, t.day, t.month, t.year);
  return buf;
}

Result<json::Raw> RunProfile(hub::Client& hub, const json::Value& req) {
  // Truncated after the range check, so 12.7 is sent as 12.
  auto id = Integer(req, "profileId", 1, 999);
  if (!id) return Fail(id.error());
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  return SendRaw(
      hub, hub::Command("RUN_PROFILE_ID", json::Value::array({*id, ZoneList(*names)})),
      {"profile"});
}

Result<json::Raw> ClearProfile(hub::Client& hub, const json::Value& req) {
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  // Unlike SendRaw, Send accepts a reply that is not JSON; here it is then refused by AsRaw with
  // the same message.
  return AsRaw(
      Send(hub, hub::Command("CLEAR_CURRENT_PROFILE", ZoneList(*names)), {"profile"}));
}

Result<json::Raw> StoreProfile(hub::Client& hub, const json::Value& req) {
  std::string name = Trimmed(Field(req, "name"));
  const json::Value* info = Field(req, "info");
  // info may be any JSON value except null and is passed to the hub unchanged; only name is
  // trimmed.
  if (name.empty() || !info || info->is_null())
    return Fail("name and info required");
  json::Value arg = json::Value::object();
  arg["name"] = name;
  arg["info"] = *info;
  // No words are given, so only an error member in the reply fails the action.
  return SendRaw(hub, hub::Command("STORE_PROFILE", std::move(arg)));
}

Result<json::Raw> DeleteProfile(hub::Client& hub, const json::Value& req) {
  std::string name = Trimmed(Field(req, "name"));
  if (name.empty()) return Fail("name required");
  return SendRaw(hub, hub::Command("CLEAR_PROFILE", name), {"profile"});
}

Result<json::Raw> RenameProfile(hub::Client& hub, const json::Value& req) {
  std::string from = Trimmed(Field(req, "from"));
  std::string to = Trimmed(Field(req, "to"));
  if (from.empty() || to.empty()) return Fail("from/to required");
  return SendRaw(hub, hub::Command("PROFILE_TITLE", json::Value::array({from, to})),
                    {"profile"});
}

Result<json::Raw> Away(hub::Client& hub, const json::Value& req) {
  // Both AWAY_ON and AWAY_OFF are sent with the argument 0.
  return SwitchZero(hub, req, "AWAY_ON", "AWAY_OFF", "away");
}

Result<json::Raw> Holiday(hub::Client& hub, const json::Value& req) {
  // Each date is parsed on its own, and a bad start is reported before end is read.
  auto start = HolidayArg(req, "start");
  if (!start) return Fail(start.error());
  auto end = HolidayArg(req, "end");
  if (!end) return Fail(end.error());
  return SendRaw(hub, hub::Command("HOLIDAY", json::Value::array({*start, *end})));
}

Result<json::Raw> CancelHoliday(hub::Client& hub, const json::Value&) {
  // The request is ignored; the command always carries 0.
  return SendRaw(hub, hub::Command("CANCEL_HOLIDAY", 0), {"holiday"});
}

Result<json::Raw> SetFormat(hub::Client& hub, const json::Value& req) {
  std::string format = Trimmed(Field(req, "format"));
  // Matching is exact and case-sensitive after trimming, so "7day" fails.
  if (format != "NONPROGRAMMABLE" && format != "24HOURSFIXED" &&
      format != "5DAY/2DAY" && format != "7DAY") {
    return Fail(
        "format must be one of NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY, 7DAY");
  }
  return SendRaw(hub, hub::Command("SET_FORMAT", format), {"format"});
}

Result<json::Raw> SetTempFormat(hub::Client& hub, const json::Value& req) {
  std::string unit = Trimmed(Field(req, "unit"));
  if (unit != "C" && unit != "F") return Fail("unit must be C or F");
  return SendRaw(hub, hub::Command("SET_TEMP_FORMAT", unit), {"format"});
}

Result<json::Raw> TimeZone(hub::Client& hub, const json::Value& req) {
  // Not truncated, so a fractional offset such as 5.5 reaches the hub as given.
  auto tz = Num(req, "tz", -12, 14);
  if (!tz) return Fail(tz.error());
  return SendRaw(hub, hub::Command("TIME_ZONE", *tz), {"timezone"});
}

Result<json::Raw> Dst(hub::Client& hub, const json::Value& req) {
  std::string region = Trimmed(Field(req, "region"));
  // A missing or blank region means UK, and the region is checked even when turning DST off. So
  // "region": "US" with "on": false still fails, though DST_OFF only sends 0.
  if (region.empty()) region = "UK";
  if (region != "UK" && region != "EU" && region != "NZ")
    return Fail("region must be UK, EU or NZ");
  json::Value c = Truthy(Field(req, "on")) ? hub::Command("DST_ON", region)
                                           : hub::Command("DST_OFF", 0);
  return SendRaw(hub, c, {"dst"});
}

Result<json::Raw> Ntp(hub::Client& hub, const json::Value& req) {
  return SwitchZero(hub, req, "NTP_ON", "NTP_OFF", "ntp");
}

Result<json::Raw> SetDateTime(hub::Client& hub, const json::Value& req) {
  // Each field is checked against its own range only, in this order, and the first failure is
  // reported. A combination such as day 31 of month 2 is not checked here.
  auto year = Integer(req, "year", 2020, 2099);
  if (!year) return Fail(year.error());
  auto month = Integer(req, "month", 1, 12);
  if (!month) return Fail(month.error());
  auto day = Integer(req, "day", 1, 31);
  if (!day) return Fail(day.error());
  auto hour = Integer(req, "hour", 0, 23);
  if (!hour) return Fail(hour.error());
  auto minute = Integer(req, "minute", 0, 59);
  if (!minute) return Fail(minute.error());
  return SetDateTimeTo(hub, *year, *month, *day, *hour, *minute);
}

Result<json::Raw> SyncTimeAt(hub::Client& hub, clock::SysTime now) {
  // The hub is set to the local wall-clock parts of now; seconds are not sent.
  clock::LocalParts t = clock::Local(now);
  return SetDateTimeTo(hub, t.year, t.month, t.day, t.hour, t.minute);
}

Result<json::Raw> SyncTimeFromPc(hub::Client& hub, const json::Value&) {
  // Uses the server's clock at the moment the request runs.
  return SyncTimeAt(hub, std::chrono::system_clock::now());
}

Result<json::Raw> Identify(hub::Client& hub, const json::Value&) {
  return SendRaw(hub, hub::Command("IDENTIFY", 0), {"flash"});
}

Result<json::Raw> SetChannel(hub::Client& hub, const json::Value& req) {
  // Only whole channels 11 through 26 are sent.
  auto channel = Integer(req, "channel", 11, 26);
  if (!channel) return Fail(channel.error());
  return SendRaw(hub, hub::Command("SET_CHANNEL", *channel), {"channel"});
}

Result<json::Raw> RawCommand(hub::Client& hub, const json::Value& req) {
  const json::Value* given = Field(req, "command");
  json::Value decoded;
  const json::Value* command = nullptr;
  // An object is used as given, and a text is decoded with the depth limit. Any other type leaves
  // command null and fails the single-key check.
  if (given && given->is_object()) {
    command = given;
  } else if (given && given->is_string()) {
    auto parsed = Decode(given->get_ref<const std::string&>());
    if (!parsed) return Fail("command is not valid JSON: " + parsed.error().message);
    // A text decoding to null is let through here, but it leaves command null and so fails with
    // the single-key message below.
    if (!parsed->is_null() && !parsed->is_object()) {
      return Fail(std::string("command is not valid JSON: expected an object, got ") +
                  parsed->type_name());
    }
    decoded = std::move(*parsed);
    if (decoded.is_object()) command = &decoded;
  }
  // Both an empty object and one with two keys fail.
  if (!command || command->size() != 1)
    return Fail("command must be a single-key JSON object");
  // The user's command goes out as typed; whatever the hub says is the result.
  return AsRaw(hub.Send(*command));
}

}  // namespace emberly::server

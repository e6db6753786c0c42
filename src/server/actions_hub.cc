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
Result<double> integer(const json::Value& req, std::string_view key,
                       double min, double max) {
  auto v = num(req, key, min, max);
  if (!v) return v;
  return std::trunc(*v);
}

// SET_DATE then SET_TIME; a failing date stops before the time is sent.
Result<json::Raw> setDateTimeTo(hub::Client& hub, double year, double month,
                                double day, double hour, double minute) {
  auto date = send(hub, cmd("SET_DATE", json::Value::array({year, month, day})),
                   {"date"});
  if (!date) return Fail(date.error());
  auto time = send(hub, cmd("SET_TIME", json::Value::array({hour, minute})),
                   {"time"});
  if (!time) return Fail(time.error());
  return asRawList({*date, *time});
}

// Reads exactly n digits at s[i] (advancing i); -1 when they are not there.
int digits(std::string_view s, size_t& i, size_t n) {
  if (i + n > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  i += n;
  return v;
}

bool literal(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool isDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// A holiday date from the request, as its stamp.
Result<std::string> holidayArg(const json::Value& req, std::string_view key) {
  std::string text = trimmed(field(req, key));
  if (text.empty()) return Fail("holiday dates required");
  auto t = parseHolidayTime(text);
  if (!t) return Fail("bad date " + json::FormatQ(text));
  return holidayStamp(*t);
}

// An on/off pair whose argument is always 0.
Result<json::Raw> switchZero(hub::Client& hub, const json::Value& req,
                             const char* on, const char* off,
                             std::string_view word) {
  const char* c = truthy(field(req, "on")) ? on : off;
  return asRaw(send(hub, cmd(c, 0), {word}));
}

}  // namespace

Result<HolidayTime> parseHolidayTime(std::string_view s) {
  HolidayTime t{};
  size_t i = 0;
  auto bad = [] { return Fail("bad date"); };
  if ((t.year = digits(s, i, 4)) < 0 || !literal(s, i, '-')) return bad();
  if ((t.month = digits(s, i, 2)) < 0 || !literal(s, i, '-')) return bad();
  if ((t.day = digits(s, i, 2)) < 0 || !literal(s, i, 'T')) return bad();
  // The hour may have one digit, as date-time inputs of some browsers give.
  if ((t.hour = digits(s, i, isDigit(s, i + 1) ? 2 : 1)) < 0) return bad();
  if (!literal(s, i, ':') || (t.minute = digits(s, i, 2)) < 0) return bad();
  if (i < s.size()) {
    if (!literal(s, i, ':') || (t.second = digits(s, i, 2)) < 0) return bad();
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && isDigit(s, i + 1)) {
      i += 2;
      while (isDigit(s, i)) ++i;
    }
    if (i < s.size()) {
      // A zone: the wall-clock time stays as written, so only its form counts.
      if (!literal(s, i, 'Z')) {
        if (s[i] != '+' && s[i] != '-') return bad();
        ++i;
        int oh = digits(s, i, 2);
        if (oh < 0 || !literal(s, i, ':')) return bad();
        int om = digits(s, i, 2);
        if (om < 0 || oh > 24 || om > 60) return bad();
      }
      if (i != s.size()) return bad();
    }
  }
  using namespace std::chrono;
  year_month_day date{year{t.year}, month{unsigned(t.month)},
                      day{unsigned(t.day)}};
  if (!date.ok() || t.hour > 23 || t.minute > 59 || t.second > 59) return bad();
  return t;
}

std::string holidayStamp(const HolidayTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%04d", t.hour, t.minute,
                t.second, t.day, t.month, t.year);
  return buf;
}

Result<json::Raw> runProfile(hub::Client& hub, const json::Value& req) {
  auto id = integer(req, "profileId", 1, 999);
  if (!id) return Fail(id.error());
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return asRaw(send(
      hub, cmd("RUN_PROFILE_ID", json::Value::array({*id, zoneList(*names)})),
      {"profile"}));
}

Result<json::Raw> clearProfile(hub::Client& hub, const json::Value& req) {
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return asRaw(
      send(hub, cmd("CLEAR_CURRENT_PROFILE", zoneList(*names)), {"profile"}));
}

Result<json::Raw> storeProfile(hub::Client& hub, const json::Value& req) {
  std::string name = trimmed(field(req, "name"));
  const json::Value* info = field(req, "info");
  if (name.empty() || !info || info->is_null())
    return Fail("name and info required");
  json::Value arg = json::Value::object();
  arg["name"] = name;
  arg["info"] = *info;
  return asRaw(send(hub, cmd("STORE_PROFILE", std::move(arg))));
}

Result<json::Raw> deleteProfile(hub::Client& hub, const json::Value& req) {
  std::string name = trimmed(field(req, "name"));
  if (name.empty()) return Fail("name required");
  return asRaw(send(hub, cmd("CLEAR_PROFILE", name), {"profile"}));
}

Result<json::Raw> renameProfile(hub::Client& hub, const json::Value& req) {
  std::string from = trimmed(field(req, "from"));
  std::string to = trimmed(field(req, "to"));
  if (from.empty() || to.empty()) return Fail("from/to required");
  return asRaw(send(hub, cmd("PROFILE_TITLE", json::Value::array({from, to})),
                    {"profile"}));
}

Result<json::Raw> away(hub::Client& hub, const json::Value& req) {
  return switchZero(hub, req, "AWAY_ON", "AWAY_OFF", "away");
}

Result<json::Raw> holiday(hub::Client& hub, const json::Value& req) {
  auto start = holidayArg(req, "start");
  if (!start) return Fail(start.error());
  auto end = holidayArg(req, "end");
  if (!end) return Fail(end.error());
  return asRaw(send(hub, cmd("HOLIDAY", json::Value::array({*start, *end}))));
}

Result<json::Raw> cancelHoliday(hub::Client& hub, const json::Value&) {
  return asRaw(send(hub, cmd("CANCEL_HOLIDAY", 0), {"holiday"}));
}

Result<json::Raw> setFormat(hub::Client& hub, const json::Value& req) {
  std::string format = trimmed(field(req, "format"));
  if (format != "NONPROGRAMMABLE" && format != "24HOURSFIXED" &&
      format != "5DAY/2DAY" && format != "7DAY") {
    return Fail(
        "format must be one of NONPROGRAMMABLE, 24HOURSFIXED, 5DAY/2DAY, 7DAY");
  }
  return asRaw(send(hub, cmd("SET_FORMAT", format), {"format"}));
}

Result<json::Raw> setTempFormat(hub::Client& hub, const json::Value& req) {
  std::string unit = trimmed(field(req, "unit"));
  if (unit != "C" && unit != "F") return Fail("unit must be C or F");
  return asRaw(send(hub, cmd("SET_TEMP_FORMAT", unit), {"format"}));
}

Result<json::Raw> timeZone(hub::Client& hub, const json::Value& req) {
  auto tz = num(req, "tz", -12, 14);
  if (!tz) return Fail(tz.error());
  return asRaw(send(hub, cmd("TIME_ZONE", *tz), {"timezone"}));
}

Result<json::Raw> dst(hub::Client& hub, const json::Value& req) {
  std::string region = trimmed(field(req, "region"));
  if (region.empty()) region = "UK";
  if (region != "UK" && region != "EU" && region != "NZ")
    return Fail("region must be UK, EU or NZ");
  json::Value c = truthy(field(req, "on")) ? cmd("DST_ON", region)
                                           : cmd("DST_OFF", 0);
  return asRaw(send(hub, c, {"dst"}));
}

Result<json::Raw> ntp(hub::Client& hub, const json::Value& req) {
  return switchZero(hub, req, "NTP_ON", "NTP_OFF", "ntp");
}

Result<json::Raw> setDateTime(hub::Client& hub, const json::Value& req) {
  auto year = integer(req, "year", 2020, 2099);
  if (!year) return Fail(year.error());
  auto month = integer(req, "month", 1, 12);
  if (!month) return Fail(month.error());
  auto day = integer(req, "day", 1, 31);
  if (!day) return Fail(day.error());
  auto hour = integer(req, "hour", 0, 23);
  if (!hour) return Fail(hour.error());
  auto minute = integer(req, "minute", 0, 59);
  if (!minute) return Fail(minute.error());
  return setDateTimeTo(hub, *year, *month, *day, *hour, *minute);
}

Result<json::Raw> syncTimeAt(hub::Client& hub, clock::SysTime now) {
  clock::LocalParts t = clock::Local(now);
  return setDateTimeTo(hub, t.year, t.month, t.day, t.hour, t.minute);
}

Result<json::Raw> syncTimeFromPc(hub::Client& hub, const json::Value&) {
  return syncTimeAt(hub, std::chrono::system_clock::now());
}

Result<json::Raw> identify(hub::Client& hub, const json::Value&) {
  return asRaw(send(hub, cmd("IDENTIFY", 0), {"flash"}));
}

Result<json::Raw> setChannel(hub::Client& hub, const json::Value& req) {
  auto channel = integer(req, "channel", 11, 26);
  if (!channel) return Fail(channel.error());
  return asRaw(send(hub, cmd("SET_CHANNEL", *channel), {"channel"}));
}

Result<json::Raw> raw(hub::Client& hub, const json::Value& req) {
  const json::Value* given = field(req, "command");
  json::Value decoded;
  const json::Value* command = nullptr;
  if (given && given->is_object()) {
    command = given;
  } else if (given && given->is_string()) {
    auto parsed = decode(given->get_ref<const std::string&>());
    if (!parsed) return Fail("command is not valid JSON: " + parsed.error().message);
    if (!parsed->is_null() && !parsed->is_object()) {
      return Fail(std::string("command is not valid JSON: expected an object, got ") +
                  parsed->type_name());
    }
    decoded = std::move(*parsed);
    if (decoded.is_object()) command = &decoded;
  }
  if (!command || command->size() != 1)
    return Fail("command must be a single-key JSON object");
  // The user's command goes out as typed; whatever the hub says is the result.
  return asRaw(hub.Send(*command));
}

}  // namespace emberly::server

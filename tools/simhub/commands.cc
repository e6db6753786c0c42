/*
 * Turns one command text into one reply. Execute parses the text and insists on a single-member
 * object, then RunCommand builds a Ctx holding the hub's clock for this command, forgets an
 * expired holiday, and looks the name up in a handler table built once from the read, zone-write
 * and hub-write registrations. A handler's failure becomes {"error": message}. The cmd readers
 * give handlers shared argument checks, and when the state is marked real, zone errors take the
 * hub's own wording.
 */
#include "commands.h"

#include <charconv>
#include <cmath>

#include "base/strings.h"
#include "commands_internal.h"
#include "hubclock.h"

namespace emberly::simhub {

namespace cmd {

// RunCommand always puts a Faults in the Env, so inside a command these are plain set lookups by
// zone name.
bool Ctx::Offline(const Zone& z) const {
  return env.faults && env.faults->offline.contains(z.name);
}

bool Ctx::LowBattery(const Zone& z) const {
  return env.faults && env.faults->lowBattery.contains(z.name);
}

json::Value Ok(std::string_view text) {
  json::Value out = json::Value::object();
  out["result"] = std::string(text);
  return out;
}

Error BadArg(const Ctx& c, std::string_view detail) {
  return Error("invalid argument to " + std::string(c.name) + ": " + std::string(detail));
}

// Real hubs' one answer to any zone argument they cannot use.
Error NoSuchDevice(const Ctx& c, bool second) {
  // `second` only picks the wording, "Invalid second argument" instead of "Invalid argument".
  std::string name(c.name);
  if (second)
    return Error("Invalid second argument to " + name +
                 " should be a valid device or array of valid devices");
  return Error("Invalid argument to " + name +
               ", should be a valid device or array of valid devices");
}

// One text stands for a list of one; an empty list or any other shape fails. The whole list is
// checked, and the first bad element fails the call with no partial result, so ["Kitchen", 3]
// fails at 3. Names are not de-duplicated. In real mode every failure reads as NoSuchDevice;
// otherwise a bad shape and an unknown name get different texts.
Result<std::vector<Zone*>> Zones(Ctx& c, const json::Value& v, bool second) {
  std::vector<const json::Value*> names;
  if (v.is_string()) {
    names.push_back(&v);
  } else if (v.is_array() && !v.empty()) {
    for (const auto& e : v) names.push_back(&e);
  } else {
    if (c.s.real) return Fail(NoSuchDevice(c, second));
    return Fail(BadArg(c, "expected zone names"));
  }
  std::vector<Zone*> zones;
  for (const json::Value* n : names) {
    if (!n->is_string() || n->get_ref<const std::string&>().empty()) {
      if (c.s.real) return Fail(NoSuchDevice(c, second));
      return Fail(BadArg(c, "expected zone names"));
    }
    Zone* z = FindZone(c.s, n->get_ref<const std::string&>());
    if (!z && c.s.real) return Fail(NoSuchDevice(c, second));
    if (!z) return Fail("zone not found: " + n->get<std::string>());
    zones.push_back(z);
  }
  return zones;
}

// Numeric text must parse to its last character after trimming, so " 21.5 " gives 21.5 but "21.5C"
// and "" fail. NaN and infinities are rejected. The range is inclusive: with lo 5 and hi 30, 30
// passes and 30.5 fails as "out of range 5..30".
Result<double> Number(const Ctx& c, const json::Value& v, std::string_view what,
                      double lo, double hi) {
  std::optional<double> n = json::AsNumber(v);
  if (!n && v.is_string()) {
    std::string_view t = str::Trim(v.get_ref<const std::string&>());
    double d;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) n = d;
  }
  if (!n || !std::isfinite(*n))
    return Fail(BadArg(c, std::string(what) + " must be a number"));
  if (*n < lo || *n > hi)
    return Fail(BadArg(c, std::string(what) + " " + json::FormatNumber(*n) + " out of range " +
                              json::FormatNumber(lo) + ".." + json::FormatNumber(hi)));
  return *n;
}

// The range is checked before wholeness, so with hi 30 the value 40.5 reports out of range. A text
// such as "21.0" passes as 21, and the int cast cannot overflow once the value lies within [lo,
// hi].
Result<int> Whole(const Ctx& c, const json::Value& v, std::string_view what, int lo,
                  int hi) {
  auto n = Number(c, v, what, lo, hi);
  if (!n) return Fail(n.error());
  if (*n != std::floor(*n)) return Fail(BadArg(c, std::string(what) + " must be a whole number"));
  return int(*n);
}

// Whitespace-only text is rejected, but the text is returned untrimmed.
Result<std::string> Text(const Ctx& c, const json::Value& v, std::string_view what) {
  if (!v.is_string() || str::Trim(v.get_ref<const std::string&>()).empty())
    return Fail(BadArg(c, std::string(what) + " must be a non-empty text"));
  return v.get<std::string>();
}

Status Arity(const Ctx& c, const json::Value& v, size_t n) {
  if (!v.is_array() || v.size() != n)
    return Fail(BadArg(c, "expected a list of " + std::to_string(n) + " elements"));
  return {};
}

// A zone listed twice, as in ["A", "A"], is counted twice.
void Touch(const std::vector<Zone*>& zones) {
  for (Zone* z : zones) ++z->writes;
}

void Normalize(WeekTable& w, int format) {
  // Copies row 0 into rows 1 to 4 and row 6 into row 5. In 24-hours-fixed, row 0 fills every row.
  // Any other format leaves the table as it is.
  if (format == kFormat5Day2Day) {
    for (int d = 1; d < 5; ++d) w[d] = w[0];
    w[5] = w[6];
  } else if (format == kFormat24HoursFixed) {
    for (int d = 1; d < 7; ++d) w[d] = w[0];
  }
}

const Table& Handlers() {
  // Built on first use; C++ guarantees that this static initialisation runs once.
  static const Table table = [] {
    Table t;
    AddReads(t);
    AddZoneWrites(t);
    AddHubWrites(t);
    return t;
  }();
  return table;
}

}  // namespace cmd

std::vector<bool> OfflineFlags(const HubState& s, const Faults& faults) {
  std::vector<bool> out;
  // Flags follow the order of s.zones, so index i belongs to zone i.
  for (const auto& z : s.zones) out.push_back(faults.offline.contains(z.name));
  return out;
}

bool HolidayActive(const HubState& s, double utc) {
  // A holidayStart of 0 means no holiday. Otherwise the span is half-open: active at holidayStart,
  // no longer active at holidayEnd.
  return s.holidayStart != 0 && utc >= double(s.holidayStart) && utc < double(s.holidayEnd);
}

json::Value RunCommand(HubState& s, const Env& env, std::string_view name,
                       const json::Value& arg) {
  // Handlers may then dereference faults without checking for null.
  static const Faults kNoFaults;
  Env e = env;
  if (!e.faults) e.faults = &kNoFaults;
  // The clock is read once, so every handler sees one moment. Ctx refers to the local copy e and
  // lives only for this call.
  cmd::Ctx ctx{s, e, HubUtc(s, e.wallMs, e.faults->clockSkewSeconds), name};
  // A holiday that has run its course is forgotten.
  if (s.holidayEnd != 0 && ctx.utc >= double(s.holidayEnd)) s.holidayStart = s.holidayEnd = 0;

  json::Value out = json::Value::object();
  const auto& handlers = cmd::Handlers();
  auto it = handlers.find(name);
  // An expired holiday has already been cleared by now, even for a command that turns out to be
  // unknown.
  if (it == handlers.end()) {
    out["error"] = "unknown command: " + std::string(name);
    return out;
  }
  auto reply = it->second(ctx, arg);
  if (!reply) {
    out["error"] = reply.error().message;
    return out;
  }
  return *std::move(reply);
}

// {"a":1,"b":2}, [] and {} all fail the one-member check and never reach a handler.
std::string Execute(HubState& s, const Env& env, std::string_view text) {
  auto parsed = json::Parse(text);
  json::Value out = json::Value::object();
  if (!parsed) {
    out["error"] = "invalid JSON: " + parsed.error().message;
  } else if (!parsed->is_object() || parsed->size() != 1) {
    out["error"] = "a command is one JSON object with exactly one member";
  } else {
    auto member = parsed->items().begin();
    out = RunCommand(s, env, member.key(), member.value());
  }
  // Real hubs keep a float's decimal ("21.0", "0.0"); the documented forms
  // were written without it.
  if (s.real) return out.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  // Outside real mode, the reply goes through json::Dump.
  return json::Dump(out);
}

std::string CommandName(std::string_view text) {
  auto parsed = json::Parse(text);
  // Applies the same checks as Execute, so "" marks any text that Execute would refuse before
  // dispatch.
  if (!parsed || !parsed->is_object() || parsed->size() != 1) return "";
  return parsed->items().begin().key();
}

}  // namespace emberly::simhub

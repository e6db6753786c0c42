// Write commands that act on zones: targets, holds, standby, timers, keypad
// locks, names, engineers' settings, comfort levels and profile choice.
#include "commands_internal.h"

namespace emberly::simhub::cmd {

namespace {

// [value, zones]: the shape of every per-zone setting.
struct ValueAndZones {
  // Points at arg[0] of the argument it was split from, so a ValueAndZones must not outlive that
  // argument.
  const json::Value* value;
  std::vector<Zone*> zones;
};

// Checks the [value, zones] shape through Arity, resolves arg[1] through Zones and hands back the
// value unparsed, so each command can check it against its own range before any zone changes.
Result<ValueAndZones> Split(Ctx& c, const json::Value& arg) {
  if (auto ok = Arity(c, arg, 2); !ok) return Fail(ok.error());
  auto zones = Zones(c, arg[1], true);
  if (!zones) return Fail(zones.error());
  return ValueAndZones{&arg[0], std::move(*zones)};
}

// The temperature is range-checked before the loop, so a bad value leaves every zone as it was;
// [21.5, zones] sets each target to 21.5, marks it overridden and cancels any hold.
Result<json::Value> SetTemp(Ctx& c, const json::Value& arg) {
  auto a = Split(c, arg);
  if (!a) return Fail(a.error());
  auto t = Number(c, *a->value, "temperature", 5, 35);
  if (!t) return Fail(t.error());
  for (Zone* z : a->zones) {
    z->setTemp = *t;
    z->tempOverride = true;
    z->holdOn = false;  // a new target replaces a running hold
    z->holdLeft = 0;
  }
  Touch(a->zones);
  return Ok("temperature was set");
}

Result<json::Value> Hold(Ctx& c, const json::Value& arg) {
  auto a = Split(c, arg);
  if (!a) return Fail(a.error());
  const json::Value& spec = *a->value;
  if (!spec.is_object()) return Fail(BadArg(c, "expected a hold object"));
  // A missing key yields a reference to a static null rather than a null pointer, so Number and
  // Whole always get a value to check; the static outlives the call, which keeps the returned
  // reference valid.
  auto member = [&](std::string_view key) -> const json::Value& {
    static const json::Value kNull;
    const json::Value* m = json::Member(spec, key);
    return m ? *m : kNull;
  };
  auto temp = Number(c, member("temp"), "temp", 5, 35);
  if (!temp) return Fail(temp.error());
  auto hours = Whole(c, member("hours"), "hours", 0, 99);
  if (!hours) return Fail(hours.error());
  auto minutes = Whole(c, member("minutes"), "minutes", 0, 59);
  if (!minutes) return Fail(minutes.error());
  // For example, 1 hour and 30 minutes gives 5400 seconds of hold; 0 and 0 gives 0, which cancels
  // the hold instead of starting one.
  double seconds = *hours * 3600.0 + *minutes * 60.0;
  for (Zone* z : a->zones) {
    z->holdOn = seconds > 0;
    z->holdLeft = seconds;
    // On cancel holdTemp keeps its earlier value; only holdOn and holdLeft are cleared.
    if (seconds > 0) z->holdTemp = *temp;
  }
  Touch(a->zones);
  return Ok(seconds > 0 ? "temperature on hold" : "hold cancelled");
}

// Builds a handler that sets one bool member, chosen by pointer-to-member, to a fixed value; its
// argument is the zone list itself, with no value element in front.
Handler Switch(bool Zone::*field, bool value, std::string text) {
  return [field, value, text](Ctx& c, const json::Value& arg) -> Result<json::Value> {
    auto zones = Zones(c, arg);
    if (!zones) return Fail(zones.error());
    for (Zone* z : *zones) z->*field = value;
    Touch(*zones);
    return Ok(text);
  };
}

// The whole PIN is checked before any zone is locked; the value must be a list of exactly four
// integers, each 0 to 9.
Result<json::Value> Lock(Ctx& c, const json::Value& arg) {
  auto a = Split(c, arg);
  if (!a) return Fail(a.error());
  const json::Value& digits = *a->value;
  if (!digits.is_array() || digits.size() != 4)
    return Fail(BadArg(c, "PIN must be a list of four digits"));
  std::string pin;
  for (const auto& d : digits) {
    if (!d.is_number_integer() && !d.is_number_unsigned())
      return Fail(BadArg(c, "PIN must be a list of four digits"));
    int64_t v = d.get<int64_t>();
    if (v < 0 || v > 9) return Fail(BadArg(c, "PIN must be a list of four digits"));
    // Because v is 0 to 9 here, each digit becomes one character, so [1, 2, 3, 4] gives "1234".
    pin += char('0' + v);
  }
  for (Zone* z : a->zones) z->locked = true, z->pin = pin;
  Touch(a->zones);
  return Ok("locked");
}

Result<json::Value> Unlock(Ctx& c, const json::Value& arg) {
  auto zones = Zones(c, arg);
  if (!zones) return Fail(zones.error());
  // Clearing the PIN keeps it empty whenever the zone is unlocked.
  for (Zone* z : *zones) z->locked = false, z->pin.clear();
  Touch(*zones);
  return Ok("unlocked");
}

// Both arguments are zone names rather than a zone list, so this does not use Split; the rename
// also moves the hub-wide devices stamp.
Result<json::Value> ZoneTitle(Ctx& c, const json::Value& arg) {
  if (auto ok = Arity(c, arg, 2); !ok) return Fail(ok.error());
  auto from = Text(c, arg[0], "old name");
  if (!from) return Fail(from.error());
  auto to = Text(c, arg[1], "new name");
  if (!to) return Fail(to.error());
  Zone* z = FindZone(c.s, *from);
  if (!z) return Fail("zone not found: " + *from);
  // Renaming a zone to its own name skips the clash check and still succeeds.
  if (*to != *from && FindZone(c.s, *to)) return Fail("zone already exists: " + *to);
  z->name = *to;
  c.s.stampDevices = c.Now();
  Touch({z});
  return Ok("zone renamed");
}

// An engineers' setting applied to zones: [value, zones].
template <typename T>
Handler Setting(T Zone::*field, std::string what, int lo, int hi, std::string text) {
  // The value must be a whole number between lo and hi and is then converted to the member's type,
  // so SET_FROST stores whole degrees even though frostTemp is a double.
  return [=](Ctx& c, const json::Value& arg) -> Result<json::Value> {
    auto a = Split(c, arg);
    if (!a) return Fail(a.error());
    auto v = Whole(c, *a->value, what, lo, hi);
    if (!v) return Fail(v.error());
    for (Zone* z : a->zones) {
      z->*field = T(*v);
      z->engineersStamp = c.Now();
    }
    // Besides each zone's own stamp, the hub-wide engineers' stamp moves once per command.
    c.s.stampEngineers = c.Now();
    Touch(a->zones);
    return Ok(text);
  };
}

// Refused outright in non-programmable format; otherwise CheckSchedule runs before any zone is
// touched, so a malformed object leaves every zone's table unchanged.
Result<json::Value> SetComfortLevels(Ctx& c, const json::Value& arg) {
  auto a = Split(c, arg);
  if (!a) return Fail(a.error());
  if (c.s.format == kFormatNonProgrammable)
    return Fail("comfort levels are not used in non-programmable mode");
  if (auto ok = CheckSchedule(*a->value, false); !ok) return Fail(BadArg(c, ok.error().message));
  for (Zone* z : a->zones) {
    (void)ApplySchedule(z->comfort, *a->value, c.s.format, false);
    z->activeProfile = 0;  // the zone now has its own programme
  }
  c.s.stampComfort = c.Now();
  Touch(a->zones);
  return Ok("comfort levels set");
}

// Profile ids run from 1 to 999; the profile's week table is assigned to each zone's comfort
// levels and its id is recorded as the active profile.
Result<json::Value> RunProfile(Ctx& c, const json::Value& arg) {
  auto a = Split(c, arg);
  if (!a) return Fail(a.error());
  auto id = Whole(c, *a->value, "profile id", 1, 999);
  if (!id) return Fail(id.error());
  Profile* p = FindProfileById(c.s, *id);
  if (!p) return Fail("profile not found: " + std::to_string(*id));
  for (Zone* z : a->zones) {
    z->comfort = p->info;
    z->activeProfile = p->id;
  }
  c.s.stampComfort = c.Now();
  Touch(a->zones);
  return Ok("profile was run");
}

Result<json::Value> ClearCurrentProfile(Ctx& c, const json::Value& arg) {
  auto zones = Zones(c, arg);
  if (!zones) return Fail(zones.error());
  // Only the profile link is dropped; the comfort table the profile put in place stays in the
  // zone.
  for (Zone* z : *zones) z->activeProfile = 0;
  c.s.stampComfort = c.Now();
  Touch(*zones);
  return Ok("current profile cleared");
}

}  // namespace

// Registers each zone write under its command name; the FROST commands drive the standby flag, and
// each engineers' setting carries its own accepted range.
void AddZoneWrites(Table& t) {
  t["SET_TEMP"] = SetTemp;
  t["HOLD"] = Hold;
  t["FROST_ON"] = Switch(&Zone::standby, true, "frost on");
  t["FROST_OFF"] = Switch(&Zone::standby, false, "frost off");
  t["TIMER_ON"] = Switch(&Zone::timerOn, true, "timers on");
  t["TIMER_OFF"] = Switch(&Zone::timerOn, false, "timers off");
  t["LOCK"] = Lock;
  t["UNLOCK"] = Unlock;
  t["ZONE_TITLE"] = ZoneTitle;
  t["SET_FROST"] = Setting(&Zone::frostTemp, "frost temperature", 5, 17, "frost temperature set");
  t["SET_DIFF"] = Setting(&Zone::differential, "differential", 0, 3, "switching differential set");
  t["SET_DELAY"] = Setting(&Zone::outputDelay, "delay", 0, 15, "output delay set");
  t["SET_PREHEAT"] = Setting(&Zone::maxPreheat, "preheat", 0, 5, "max preheat set");
  t["SET_FLOOR"] = Setting(&Zone::floorLimit, "floor limit", 20, 40, "floor limit set");
  t["USER_LIMIT"] = Setting(&Zone::userLimit, "user limit", 0, 35, "user limit set");
  t["SET_COMFORT_LEVELS"] = SetComfortLevels;
  t["RUN_PROFILE_ID"] = RunProfile;
  t["CLEAR_CURRENT_PROFILE"] = ClearCurrentProfile;
}

}  // namespace emberly::simhub::cmd

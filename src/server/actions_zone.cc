// Actions on heating zones, addressed by the names the hub reports.
#include "hub/client.h"
#include "json/json.h"
#include "server/actions_internal.h"

namespace emberly::server {

namespace {

// One HOLD per zone, each naming the zone as its id; stops at the first
// failure, leaving earlier holds in force.
Result<json::Raw> HoldEach(hub::Client& hub, const std::vector<std::string>& names,
                           const json::Value& temp, const json::Value& hours,
                           const json::Value& minutes) {
  // Each zone gets its own HOLD with a one-name zone list, and each reply is kept in zone order.
  std::vector<std::string> replies;
  for (const auto& zone : names) {
    json::Value spec = {{"temp", temp},
                        {"hours", hours},
                        {"minutes", minutes},
                        {"id", zone}};
    // Each reply must contain "hold" or carry no error, otherwise the loop stops.
    auto reply = Send(
        hub, hub::Command("HOLD", json::Value::array({spec, json::Value::array({zone})})),
        {"hold"});
    if (!reply) return Fail(reply.error());
    replies.push_back(std::move(*reply));
  }
  return AsRawList(replies);
}

// The PIN as plain text: texts as they are, numbers in %v form; anything
// else renders as a text that cannot pass.
std::string PinText(const json::Value* v) {
  if (!v) return {};
  // Texts are taken as they are, without trimming, so " 1234" fails the length check in Lock.
  if (v->is_string()) return v->get<std::string>();
  // A JSON number such as 1234 becomes "1234"; 12.5 gives text with a point that Lock refuses.
  if (auto d = json::AsNumber(*v)) return json::FormatNumber(*d);
  return {};
}

}  // namespace

Result<json::Raw> SetTemp(hub::Client& hub, const json::Value& req) {
  auto temp = Num(req, "temp", 5, 35);
  if (!temp) return Fail(temp.error());
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  return SendRaw(hub,
                    hub::Command("SET_TEMP", json::Value::array({*temp, ZoneList(*names)})),
                    {"temperature was set"});
}

Result<json::Raw> Hold(hub::Client& hub, const json::Value& req) {
  auto temp = Num(req, "temp", 5, 35);
  if (!temp) return Fail(temp.error());
  // The hours default to 0 and are not truncated, so 1.5 passes as given; the minutes are handled
  // the same way.
  auto hours = NumDefault(req, "hours", 0, 99, 0);
  if (!hours) return Fail(hours.error());
  auto minutes = NumDefault(req, "minutes", 0, 59, 0);
  if (!minutes) return Fail(minutes.error());
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  return HoldEach(hub, *names, *temp, *hours, *minutes);
}

Result<json::Raw> CancelHold(hub::Client& hub, const json::Value& req) {
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  // The cancel is a HOLD at 20 with zero hours and minutes, sent once per zone like Hold.
  return HoldEach(hub, *names, 20, 0, 0);
}

Result<json::Raw> Lock(hub::Client& hub, const json::Value& req) {
  std::string pin = PinText(Field(req, "pin"));
  json::Value digits = json::Value::array();
  for (char c : pin) {
    // Digit collection stops at the first non-digit, so "12a4" yields two digits.
    if (c < '0' || c > '9') break;
    digits.push_back(c - '0');
  }
  // Both checks are needed: "12a4" has size 4 but only two digits, and "12345" has five. The PIN
  // is checked before the zones.
  if (pin.size() != 4 || digits.size() != 4) return Fail("PIN must be 4 digits");
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  return SendRaw(
      hub, hub::Command("LOCK", json::Value::array({digits, ZoneList(*names)})), {"lock"});
}

Result<json::Raw> Unlock(hub::Client& hub, const json::Value& req) {
  auto names = Zones(req);
  if (!names) return Fail(names.error());
  return SendRaw(hub, hub::Command("UNLOCK", ZoneList(*names)), {"unlock"});
}

Result<json::Raw> RenameZone(hub::Client& hub, const json::Value& req) {
  std::string from = Trimmed(Field(req, "from"));
  std::string to = Trimmed(Field(req, "to"));
  if (from.empty() || to.empty()) return Fail("from/to required");
  // No words are given, so only an error member fails the rename.
  return SendRaw(hub, hub::Command("ZONE_TITLE", json::Value::array({from, to})));
}

Result<json::Raw> SetComfortLevels(hub::Client& hub, const json::Value& req) {
  std::string zone = Trimmed(Field(req, "zone"));
  const json::Value* levels = Field(req, "levels");
  // levels must be an object and is passed on unchanged; the single zone is wrapped in a one-name
  // list.
  if (zone.empty() || !levels || !levels->is_object())
    return Fail("zone and levels required");
  return SendRaw(hub, hub::Command("SET_COMFORT_LEVELS",
                             json::Value::array(
                                 {*levels, json::Value::array({zone})})));
}

}  // namespace emberly::server

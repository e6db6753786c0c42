// Actions on heating zones, addressed by the names the hub reports.
#include "hub/client.h"
#include "json/json.h"
#include "server/actions_internal.h"

namespace emberly::server {

namespace {

// One HOLD per zone, each naming the zone as its id; stops at the first
// failure, leaving earlier holds in force.
Result<json::Raw> holdEach(hub::Client& hub, const std::vector<std::string>& names,
                           const json::Value& temp, const json::Value& hours,
                           const json::Value& minutes) {
  std::vector<std::string> replies;
  for (const auto& zone : names) {
    json::Value spec = {{"temp", temp},
                        {"hours", hours},
                        {"minutes", minutes},
                        {"id", zone}};
    auto reply = send(
        hub, cmd("HOLD", json::Value::array({spec, json::Value::array({zone})})),
        {"hold"});
    if (!reply) return Fail(reply.error());
    replies.push_back(std::move(*reply));
  }
  return asRawList(replies);
}

// The PIN as plain text: texts as they are, numbers in %v form; anything
// else renders as a text that cannot pass.
std::string pinText(const json::Value* v) {
  if (!v) return {};
  if (v->is_string()) return v->get<std::string>();
  if (auto d = json::AsNumber(*v)) return json::FormatV(*d);
  return {};
}

}  // namespace

Result<json::Raw> setTemp(hub::Client& hub, const json::Value& req) {
  auto temp = num(req, "temp", 5, 35);
  if (!temp) return Fail(temp.error());
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return asRaw(send(hub,
                    cmd("SET_TEMP", json::Value::array({*temp, zoneList(*names)})),
                    {"temperature was set"}));
}

Result<json::Raw> hold(hub::Client& hub, const json::Value& req) {
  auto temp = num(req, "temp", 5, 35);
  if (!temp) return Fail(temp.error());
  auto hours = numDefault(req, "hours", 0, 99, 0);
  if (!hours) return Fail(hours.error());
  auto minutes = numDefault(req, "minutes", 0, 59, 0);
  if (!minutes) return Fail(minutes.error());
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return holdEach(hub, *names, *temp, *hours, *minutes);
}

Result<json::Raw> cancelHold(hub::Client& hub, const json::Value& req) {
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return holdEach(hub, *names, 20, 0, 0);
}

Result<json::Raw> lock(hub::Client& hub, const json::Value& req) {
  std::string pin = pinText(field(req, "pin"));
  json::Value digits = json::Value::array();
  for (char c : pin) {
    if (c < '0' || c > '9') break;
    digits.push_back(c - '0');
  }
  if (pin.size() != 4 || digits.size() != 4) return Fail("PIN must be 4 digits");
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return asRaw(send(
      hub, cmd("LOCK", json::Value::array({digits, zoneList(*names)})), {"lock"}));
}

Result<json::Raw> unlock(hub::Client& hub, const json::Value& req) {
  auto names = zones(req);
  if (!names) return Fail(names.error());
  return asRaw(send(hub, cmd("UNLOCK", zoneList(*names)), {"unlock"}));
}

Result<json::Raw> renameZone(hub::Client& hub, const json::Value& req) {
  std::string from = trimmed(field(req, "from"));
  std::string to = trimmed(field(req, "to"));
  if (from.empty() || to.empty()) return Fail("from/to required");
  return asRaw(send(hub, cmd("ZONE_TITLE", json::Value::array({from, to}))));
}

Result<json::Raw> setComfortLevels(hub::Client& hub, const json::Value& req) {
  std::string zone = trimmed(field(req, "zone"));
  const json::Value* levels = field(req, "levels");
  if (zone.empty() || !levels || !levels->is_object())
    return Fail("zone and levels required");
  return asRaw(send(hub, cmd("SET_COMFORT_LEVELS",
                             json::Value::array(
                                 {*levels, json::Value::array({zone})}))));
}

}  // namespace emberly::server

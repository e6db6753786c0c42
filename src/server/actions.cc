#include "server/actions.h"

#include <utility>

#include "base/strings.h"
#include "hub/client.h"
#include "server/actions_internal.h"
#include "server/guard.h"
#include "server/status.h"

namespace emberly::server {

namespace {

ActionOutcome Failure(int status, std::string_view message) {
  json::Writer w;
  w.BeginObject().Key("error").String(message).EndObject();
  return ActionOutcome{status, w.Take(), false};
}

ActionOutcome Success(const json::Raw& result, bool invalidate) {
  json::Writer w;
  w.BeginObject().Key("ok").Bool(true).Key("result").Embed(result).EndObject();
  return ActionOutcome{200, w.Take(), invalidate};
}

}  // namespace

const ActionTable& Actions() {
  static const ActionTable table = [] {
    ActionTable t;
    const unsigned engineers = kReadEngineers, profiles = kReadProfiles, system = kReadSystem;
    // Zones: what they change is in the live data, unless named here.
    t["setTemp"] = {SetTemp};
    t["hold"] = {Hold};
    t["cancelHold"] = {CancelHold};
    t["standby"] = {OnOffZones("FROST_ON", "frost", "FROST_OFF")};
    t["timer"] = {OnOffZones("TIMER_ON", "timer", "TIMER_OFF")};
    t["lock"] = {Lock};
    t["unlock"] = {Unlock};
    // The device lists, the engineers' data and the profiles name zones.
    t["renameZone"] = {RenameZone, kReadZones | kReadSerials | engineers | profiles};
    t["setFrost"] = {ZoneValue("temp", 5, 17, "set", "SET_FROST"), engineers};
    t["setDiff"] = {ZoneValue("value", 0, 3, "set", "SET_DIFF"), engineers};
    t["setDelay"] = {ZoneValue("value", 0, 15, "set", "SET_DELAY"), engineers};
    t["setPreheat"] = {ZoneValue("value", 0, 5, "set", "SET_PREHEAT"), engineers};
    t["setFloor"] = {ZoneValue("value", 20, 40, "", "SET_FLOOR"), engineers};
    t["setUserLimit"] = {ZoneValue("value", 0, 35, "limit", "USER_LIMIT"), engineers};
    t["setComfortLevels"] = {SetComfortLevels, profiles};
    // Profiles, away, holiday and the hub's own settings.
    t["runProfile"] = {RunProfile, profiles};
    t["clearProfile"] = {ClearProfile, profiles};
    t["storeProfile"] = {StoreProfile, profiles};
    t["deleteProfile"] = {DeleteProfile, profiles};
    t["renameProfile"] = {RenameProfile, profiles};
    t["away"] = {Away, kReadHoliday | system};
    t["holiday"] = {Holiday, kReadHoliday};
    t["cancelHoliday"] = {CancelHoliday, kReadHoliday};
    // A new format rewrites every zone's programme.
    t["setFormat"] = {SetFormat, system | profiles};
    t["setTempFormat"] = {SetTempFormat, system};
    t["timezone"] = {TimeZone, system};
    t["dst"] = {Dst, system};
    t["ntp"] = {Ntp, system};
    t["setDateTime"] = {SetDateTime, system};
    t["syncTimeFromPc"] = {SyncTimeFromPc, system};
    t["identify"] = {Identify};
    t["setChannel"] = {SetChannel, system};
    // Anything at all.
    t["raw"] = {RawCommand, kAllReads};
    return t;
  }();
  return table;
}

std::optional<ActionOutcome> ScreenAction(const ActionContext& ctx) {
  // Browsers send Origin on cross-site POSTs; a page elsewhere must not be
  // able to drive the heating through a visitor's browser.
  if (!SameOrigin(RequestSource{ctx.origin, ctx.referer, ctx.fetchSite, ctx.host}))
    return Failure(403, "cross-origin request refused");
  if (ctx.bodyTruncated)
    return Failure(400, "bad JSON: http: request body too large");
  return std::nullopt;
}

ActionOutcome RunAction(const ActionContext& ctx) {
  if (auto refused = ScreenAction(ctx)) return std::move(*refused);

  json::Value req = json::Value::object();
  if (ctx.body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    auto decoded = Decode(ctx.body);
    if (!decoded) return Failure(400, "bad JSON: " + decoded.error().message);
    if (decoded->is_object()) {
      req = std::move(*decoded);
    } else if (!decoded->is_null()) {
      return Failure(400, std::string("bad JSON: expected an object, got ") +
                              decoded->type_name());
    }
  }

  std::string action = TextOf(Field(req, "action"));
  if (action == "rediscover") {
    if (ctx.rediscover) ctx.rediscover();
    return Success(json::Raw{"\"searching\""}, false);
  }
  const ActionTable& table = Actions();
  auto it = table.find(action);
  if (it == table.end())
    return Failure(400, "unknown action " + json::QuoteText(action));
  if (!ctx.hub) return Failure(500, hub::kNoHub);

  // A throw goes on to the router's worker boundary, which answers 500.
  Result<json::Raw> result = it->second.run(*ctx.hub, req);
  // A change given up in the queue is the hub being busy, as with a full queue.
  ActionOutcome out = result ? Success(*result, true)
                             : Failure(result.error().kind == ErrorKind::kCanceled ? 503 : 500,
                                       result.error().message);
  out.affects = it->second.affects;
  return out;
}

}  // namespace emberly::server

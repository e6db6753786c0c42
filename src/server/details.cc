// The read-only detail and diagnostics endpoints.
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "base/clock.h"
#include "config/config.h"
#include "history/history.h"
#include "hub/client.h"
#include "server/capture.h"
#include "server/options.h"
#include "server/reply.h"
#include "server/routes.h"

namespace emberly::server {

namespace {

// The first value of a query key; an empty value counts as missing.
std::optional<std::string> QueryValue(const Request& req, std::string_view key) {
  auto v = req.Query(key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// Some hub reads take the zone as a one-element list rather than a bare name.
json::Value ListOf(const std::string& name) {
  json::Value list = json::Value::array();
  list.push_back(name);
  return list;
}

// One read through the hub client, as an embeddable value.
Result<json::Raw> Ask(hub::Client* hub, const json::Value& cmd) {
  // Without a hub client no read is attempted; the result is a kNoHub error.
  if (!hub) return Fail(hub::kNoHub, ErrorKind::kNoHub);
  auto reply = hub->Send(cmd, hub::Priority::kRead);
  if (!reply) return Fail(reply.error());
  return json::MakeRaw(*reply);
}

void ServeZone(const RouteDeps& deps, Request& req, Reply& reply) {
  auto name = QueryValue(req, "name");
  if (!name) {
    reply(ErrorResponse(400, "name required"));
    return;
  }
  // Queued on the hub lane. The work captures a copy of the name and a reference to the options,
  // not the request.
  deps.AnswerLater(reply, Lane::kHub, [&opt = deps.opt, name = *name]() -> Response {
    // Sent in this order; answered in key order.
    const std::pair<const char*, json::Value> cmds[] = {
        {"profile0", hub::Command("GET_PROFILE_0", name)},
        {"comfort", hub::Command("READ_COMFORT_LEVELS", ListOf(name))},
        {"timer0", hub::Command("GET_TIMER_0", name)},
        {"roc", hub::Command("VIEW_ROC", ListOf(name))},
    };
    // The std::map orders the keys, so the answer lists comfort, profile0, roc, timer0 whatever
    // the send order.
    std::map<std::string, json::Raw> replies;
    for (const auto& [key, cmd] : cmds) {
      auto raw = Ask(opt.hub, cmd);
      // The first failing read ends the answer with a 500, and the reads after it are not sent.
      if (!raw) return ErrorResponse(500, raw.error().message);
      replies.emplace(key, std::move(*raw));
    }
    json::Writer w;
    w.BeginObject();
    for (const auto& [key, raw] : replies) w.Key(key).Embed(raw);
    w.EndObject();
    return JsonResponse(200, w.Take());
  });
}

void ServeTemplog(const RouteDeps& deps, Request& req, Reply& reply) {
  auto name = QueryValue(req, "name");
  if (!name) {
    reply(ErrorResponse(400, "name required"));
    return;
  }
  deps.AnswerLater(reply, Lane::kHub, [&opt = deps.opt, name = *name]() -> Response {
    auto raw = Ask(opt.hub, hub::Command("GET_TEMPLOG", ListOf(name)));
    if (!raw) return ErrorResponse(500, raw.error().message);
    // The template log reply is passed through as the whole body, with no wrapping object.
    return JsonResponse(200, std::move(raw->text));
  });
}

void ServeLog(const RouteDeps& deps, Request&, Reply& reply) {
  json::Writer w;
  w.BeginArray();
  // Answered at once; without a hub client the log is an empty array.
  if (deps.opt.hub) {
    for (const auto& entry : deps.opt.hub->Log()) entry.WriteJson(w);
  }
  w.EndArray();
  reply(JsonResponse(200, w.Take()));
}

// The hub client's host never waits for an exchange, so these answer at once
// rather than queue on the pool behind work stuck on a slow hub.
void ServeHost(const RouteDeps& deps, Request&, Reply& reply) {
  // Without a host callback the route answers 404.
  if (!deps.opt.host) {
    reply(ErrorResponse(404, "host information is not available on this server"));
    return;
  }
  json::Writer w;
  deps.opt.host(w);
  reply(JsonResponse(200, w.Take()));
}

void ServeConfig(const RouteDeps& deps, Request&, Reply& reply) {
  json::Writer w;
  w.BeginObject();
  // Without a hub client the host is empty and the port falls back to the configured default.
  w.Key("hubHost").String(deps.opt.hub ? deps.opt.hub->Host() : std::string());
  w.Key("hubPort").Int(deps.opt.hub ? deps.opt.hub->Port() : int(config::kDefaultHubPort));
  w.Key("version").String(deps.opt.version);
  w.EndObject();
  reply(JsonResponse(200, w.Take()));
}

void ServeHub(const RouteDeps& deps, Request&, Reply& reply) {
  HubInfo info;
  // A hubInfo callback takes precedence over the client's own host and port; with neither, a
  // default HubInfo is written.
  if (deps.opt.hubInfo) {
    info = deps.opt.hubInfo();
  } else if (deps.opt.hub) {
    info.host = deps.opt.hub->Host();
    info.port = deps.opt.hub->Port();
  }
  json::Writer w;
  info.WriteJson(w);
  reply(JsonResponse(200, w.Take()));
}

void ServeHistory(const RouteDeps& deps, Request& req, Reply& reply) {
  int64_t since = 0;
  // An absent, empty or malformed since leaves it at 0, since ParseSince returns 0 for anything
  // but a signed run of digits.
  if (auto v = QueryValue(req, "since")) since = ParseSince(*v);
  const int64_t now = clock::NowMillis();
  json::Writer w;
  w.BeginObject();
  w.Key("now").Int(now);
  w.Key("pollMs").Int(deps.opt.pollInterval.count());
  w.Key("heartbeatMs").Int(deps.opt.historyHeartbeat.count());
  w.Key("snapshots").BeginArray();
  if (deps.opt.history) {
    for (const auto& s : deps.opt.history->Since(since)) history::WriteSnapshot(w, s);
  }
  w.EndArray();
  w.EndObject();
  reply(JsonResponse(200, w.Take()));
}

void ServeCapture(const RouteDeps& deps, std::shared_ptr<std::atomic<bool>> capturing,
                  Reply& reply) {
  if (!deps.opt.hub) {
    reply(ErrorResponse(500, hub::kNoHub));
    return;
  }
  // One at a time: a capture asks the hub thirteen things, gently.
  if (capturing->exchange(true)) {
    reply(ErrorResponse(409, "a hub capture is already being taken; try again when it is done"));
    return;
  }
  deps.AnswerLater(reply, Lane::kHub, [&opt = deps.opt, capturing]() -> Response {
    // Clears the flag when the work returns or throws, so a failed capture does not block later
    // ones.
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{*capturing};
    // One timestamp serves both the capture's taken field and its file name, so the two agree.
    const auto taken = std::chrono::system_clock::now();
    Response r = JsonResponse(200, TakeCapture(*opt.hub, opt.version, taken, opt.captureGap));
    r.Set("Content-Disposition", "attachment; filename=\"" + CaptureFileName(taken) + "\"");
    return r;
  });
}

}  // namespace

// An optional sign, then digits. Any other character, or nothing after the sign, gives 0, and
// out-of-range values saturate to the int64 limits.
int64_t ParseSince(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  // The negative limit is one larger, because int64's minimum magnitude, 2^63, exceeds its
  // maximum.
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t acc = 0;
  bool over = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = unsigned(c - '0');
    // Tests acc*10 + d <= limit without overflowing. With limit 99, acc 9 and d 9, (99-9)/10 = 9,
    // so 99 still fits, while acc 10 would not.
    if (over || acc > (limit - d) / 10) {
      over = true;  // keep checking the rest is digits
      continue;
    }
    acc = acc * 10 + d;
  }
  if (over) return neg ? std::numeric_limits<int64_t>::min()
                       : std::numeric_limits<int64_t>::max();
  // Negating int64_t(2^63) would overflow, so that one magnitude maps straight to min.
  if (neg) return acc == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                             : -int64_t(acc);
  return int64_t(acc);
}

void DetailRoutes(RouteTable& table, const RouteDeps& deps) {
  // add wraps a plain function and captures deps by reference, so deps must outlive the table.
  auto add = [&](const char* path, void (*fn)(const RouteDeps&, Request&, Reply&)) {
    table.Add("GET", path, [&deps, fn](Request& req, Reply& reply) { fn(deps, req, reply); });
  };
  add("/api/zone", ServeZone);
  add("/api/templog", ServeTemplog);
  add("/api/log", ServeLog);
  add("/api/host", ServeHost);
  add("/api/config", ServeConfig);
  add("/api/hub", ServeHub);
  add("/api/history", ServeHistory);
  // One flag shared by every call of the capture route registered here.
  auto capturing = std::make_shared<std::atomic<bool>>(false);  // one capture at a time
  table.Add("GET", "/api/capture", [&deps, capturing](Request&, Reply& reply) {
    ServeCapture(deps, capturing, reply);
  });
}

}  // namespace emberly::server

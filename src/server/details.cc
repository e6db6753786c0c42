// The read-only detail and diagnostics endpoints.
#include <cstdint>
#include <limits>
#include <map>

#include "base/clock.h"
#include "config/config.h"
#include "hub/client.h"
#include "server/capture.h"
#include "server/server.h"

#include "history/history.h"

namespace emberly::server {

namespace {

// The first value of a query key; an empty value counts as missing.
std::optional<std::string> QueryValue(const Request& req, std::string_view key) {
  auto v = req.Query(key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

json::Value ListOf(const std::string& name) {
  json::Value list = json::Value::array();
  list.push_back(name);
  return list;
}

// One read through the hub client, as an embeddable value.
Result<json::Raw> Ask(hub::Client* hub, const json::Value& cmd) {
  if (!hub) return Fail(hub::kNoHub, ErrorKind::kNoHub);
  auto reply = hub->Send(cmd, hub::Priority::kRead);
  if (!reply) return Fail(reply.error());
  return json::MakeRaw(*reply);
}

}  // namespace

int64_t ParseSince(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t acc = 0;
  bool over = false;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = unsigned(c - '0');
    if (over || acc > (limit - d) / 10) {
      over = true;  // keep checking the rest is digits
      continue;
    }
    acc = acc * 10 + d;
  }
  if (over) return neg ? std::numeric_limits<int64_t>::min()
                       : std::numeric_limits<int64_t>::max();
  if (neg) return acc == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min()
                                             : -int64_t(acc);
  return int64_t(acc);
}

void Router::ServeZone(Request& req, Reply& reply) {
  auto name = QueryValue(req, "name");
  if (!name) {
    reply(ErrorResponse(400, "name required"));
    return;
  }
  AnswerLater(reply, Lane::kHub, [this, name = *name]() -> Response {
    // Sent in this order; answered in key order.
    const std::pair<const char*, json::Value> cmds[] = {
        {"profile0", hub::Command("GET_PROFILE_0", name)},
        {"comfort", hub::Command("READ_COMFORT_LEVELS", ListOf(name))},
        {"timer0", hub::Command("GET_TIMER_0", name)},
        {"roc", hub::Command("VIEW_ROC", ListOf(name))},
    };
    std::map<std::string, json::Raw> replies;
    for (const auto& [key, cmd] : cmds) {
      auto raw = Ask(opt_.Hub, cmd);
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

void Router::ServeTemplog(Request& req, Reply& reply) {
  auto name = QueryValue(req, "name");
  if (!name) {
    reply(ErrorResponse(400, "name required"));
    return;
  }
  AnswerLater(reply, Lane::kHub, [this, name = *name]() -> Response {
    auto raw = Ask(opt_.Hub, hub::Command("GET_TEMPLOG", ListOf(name)));
    if (!raw) return ErrorResponse(500, raw.error().message);
    return JsonResponse(200, std::move(raw->text));
  });
}

void Router::ServeLog(Request&, Reply& reply) {
  json::Writer w;
  w.BeginArray();
  if (opt_.Hub) {
    for (const auto& entry : opt_.Hub->Log()) entry.WriteJson(w);
  }
  w.EndArray();
  reply(JsonResponse(200, w.Take()));
}

// The hub client's host never waits for an exchange, so these answer at once
// rather than queue on the pool behind work stuck on a slow hub.
void Router::ServeHost(Request&, Reply& reply) {
  if (!opt_.Host) {
    reply(ErrorResponse(404, "host information is not available on this server"));
    return;
  }
  json::Writer w;
  opt_.Host(w);
  reply(JsonResponse(200, w.Take()));
}

void Router::ServeConfig(Request&, Reply& reply) {
  json::Writer w;
  w.BeginObject();
  w.Key("hubHost").String(opt_.Hub ? opt_.Hub->Host() : std::string());
  w.Key("hubPort").Int(opt_.Hub ? opt_.Hub->Port() : int(config::kDefaultHubPort));
  w.Key("version").String(opt_.Version);
  w.EndObject();
  reply(JsonResponse(200, w.Take()));
}

void Router::ServeHub(Request&, Reply& reply) {
  HubInfo info;
  if (opt_.HubInfo) {
    info = opt_.HubInfo();
  } else if (opt_.Hub) {
    info.host = opt_.Hub->Host();
    info.port = opt_.Hub->Port();
  }
  json::Writer w;
  info.WriteJson(w);
  reply(JsonResponse(200, w.Take()));
}

void Router::ServeHistory(Request& req, Reply& reply) {
  int64_t since = 0;
  if (auto v = QueryValue(req, "since")) since = ParseSince(*v);
  const int64_t now = clock::NowMillis();
  json::Writer w;
  w.BeginObject();
  w.Key("now").Int(now);
  w.Key("pollMs").Int(opt_.PollInterval.count());
  w.Key("heartbeatMs").Int(opt_.HistoryHeartbeat.count());
  w.Key("snapshots").BeginArray();
  if (opt_.History) {
    for (const auto& s : opt_.History->Since(since)) history::WriteSnapshot(w, s);
  }
  w.EndArray();
  w.EndObject();
  reply(JsonResponse(200, w.Take()));
}

void Router::ServeCapture(Request&, Reply& reply) {
  if (!opt_.Hub) {
    reply(ErrorResponse(500, hub::kNoHub));
    return;
  }
  // One at a time: a capture asks the hub thirteen things, gently.
  if (capturing_.exchange(true)) {
    reply(ErrorResponse(409, "a hub capture is already being taken; try again when it is done"));
    return;
  }
  AnswerLater(reply, Lane::kHub, [this]() -> Response {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{capturing_};
    const auto taken = std::chrono::system_clock::now();
    Response r = JsonResponse(200, TakeCapture(*opt_.Hub, opt_.Version, taken, opt_.CaptureGap));
    r.Set("Content-Disposition", "attachment; filename=\"" + CaptureFileName(taken) + "\"");
    return r;
  });
}

}  // namespace emberly::server

#include "server/server.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include <boost/asio/post.hpp>

#include "base/strings.h"
#include "hub/client.h"
#include "history/history.h"
#include "server/actions.h"
#include "server/guard.h"
#include "server/metrics.h"
#include "server/phone.h"
#include "server/reply.h"

namespace emberly::server {

namespace {

// The hub as one change sees it: every command it sends asks, once the hub
// is free for it, whether the change is still wanted.
class WantedClient : public hub::Client {
 public:
  WantedClient(hub::Client& hub, const std::function<bool()>& wanted)
      : hub_(hub), wanted_(wanted) {}
  std::string Host() override { return hub_.Host(); }
  void SetHost(std::string host) override { hub_.SetHost(std::move(host)); }
  int Port() const override { return hub_.Port(); }
  Result<std::string> Send(const json::Value& command, hub::Priority) override {
    std::string text;
    try {
      text = json::Dump(command);
    } catch (const std::exception& e) {
      return Fail(e.what());
    }
    return SendText(text, hub::Priority::kAction);
  }
  Result<std::string> SendText(const std::string& text, hub::Priority) override {
    auto reply = hub_.SendTextIfWanted(text, wanted_);
    const ErrorKind kind = reply ? ErrorKind::kOther : reply.error().kind;
    reached_ = reached_ || (kind != ErrorKind::kCanceled && kind != ErrorKind::kNoHub);
    return reply;
  }
  std::vector<hub::LogEntry> Log() override { return hub_.Log(); }
  /// A command of this change went out (whatever came back).
  bool Reached() const { return reached_; }

 private:
  hub::Client& hub_;
  const std::function<bool()>& wanted_;
  bool reached_ = false;
};

std::string WithQuery(std::string location, const std::string& rawQuery) {
  if (!rawQuery.empty()) location += "?" + rawQuery;
  return location;
}

}  // namespace


Router::Router(Options opt, StatusCache& status, Metrics& metrics)
    : opt_(std::move(opt)),
      status_(status),
      metrics_(metrics),
      hostNames_{opt_.MachineName, opt_.AllowedHosts, opt_.OwnDomains},
      qr_(std::make_unique<QrCache>()),
      hubPool_(std::max(1, opt_.Workers)),
      localPool_(std::max(1, opt_.LocalWorkers)),
      actions_(std::make_unique<ActionLane>(ActionLane::Options{
          .capacity = std::max<size_t>(1, opt_.ActionsWaiting),
          .maxWait = opt_.ActionMaxWait,
          .logger = opt_.Logger})) {
  AddRoutes();
}

Router::~Router() {
  actions_.reset();
  hubPool_.join();
  localPool_.join();
}

void Router::AddRoutes() {
  auto bind = [this](void (Router::*fn)(Request&, Reply&)) -> RouteFn {
    return [this, fn](Request& req, Reply& reply) { (this->*fn)(req, reply); };
  };
  AddRoute("GET", "/api/status", bind(&Router::ServeStatus));
  AddRoute("GET", "/api/zone", bind(&Router::ServeZone));
  AddRoute("GET", "/api/templog", bind(&Router::ServeTemplog));
  AddRoute("GET", "/api/log", bind(&Router::ServeLog));
  AddRoute("GET", "/api/host", bind(&Router::ServeHost));
  AddRoute("GET", "/api/config", bind(&Router::ServeConfig));
  AddRoute("GET", "/api/hub", bind(&Router::ServeHub));
  AddRoute("GET", "/api/history", bind(&Router::ServeHistory));
  AddRoute("GET", "/api/capture", bind(&Router::ServeCapture));
  AddRoute("POST", "/api/action", bind(&Router::ServeAction));
  ClimateRoutes();
  AlertRoutes();
  PhoneRoutes(opt_, *qr_,
              [this](const std::string& method, const std::string& pattern, PhoneHandler fn) {
                AddRoute(method, pattern, [fn = std::move(fn)](Request& req, Reply& reply) {
                  fn(req, std::move(reply));
                });
              });
  AddRoute("GET", "/img/",
         CacheHeader("public, max-age=86400", [this](Request& req, Reply& reply) {
           std::string_view below = std::string_view(req.path).substr(5);
           reply(ServeFiles(opt_.Img, "/" + std::string(below), req.query,
                            ConditionsOf(req)));
         }));
  AddRoute("GET", "/", CacheHeader("no-cache", [this](Request& req, Reply& reply) {
           reply(ServeFiles(opt_.Public, req.path, req.query, ConditionsOf(req)));
         }));
}

void Router::AddRoute(const std::string& method, const std::string& pattern,
                    RouteFn fn) {
  routes_.push_back({method, pattern, std::move(fn)});
}

Router::RouteFn Router::CacheHeader(std::string value, RouteFn fn) {
  return [value = std::move(value), fn = std::move(fn)](Request& req, Reply& reply) {
    Reply outer = std::move(reply);
    Reply inner = [value, outer = std::move(outer)](Response r) {
      if (r.Get("Cache-Control").empty()) r.Set("Cache-Control", value);
      outer(std::move(r));
    };
    fn(req, inner);
  };
}

void Router::AnswerLater(Reply& reply, Lane lane, std::function<Response()> fn) {
  boost::asio::post(lane == Lane::kHub ? hubPool_ : localPool_,
                    [reply = std::move(reply), fn = std::move(fn)] { reply(Guarded(fn)); });
}

void Router::Handle(Request req, Reply reply) {
  // Every reply, errors included, refuses framing and foreign content.
  Reply guarded = [this, cls = RouteClass(req.path), reply = std::move(reply)](Response r) {
    metrics_.CountRequest(cls, r.status);
    r.Set("X-Frame-Options", "DENY");
    if (r.Get("Content-Security-Policy").empty())
      r.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    reply(std::move(r));
  };
  size_t hosts = 0;
  for (const auto& [name, value] : req.headers) hosts += str::EqualFold(name, "Host");
  // HTTP/1.1 requires exactly one; without it there is no name to check.
  if (hosts != 1) return guarded(ErrorResponse(400, "Host header required"));
  const std::optional<std::string> name = HostHeaderName(req.Header("Host"));
  if (!name) return guarded(ErrorResponse(400, "malformed Host header"));
  if (!HostAllowed(*name, hostNames_)) {
    return guarded(ErrorResponse(403, "host not allowed: " + *name +
                                 " (add it to allowedHosts in config.json)"));
  }
  Dispatch(req, guarded);
}

void Router::Dispatch(Request& req, Reply& reply) {
  const std::string clean = CleanPath(req.path);

  auto exact = [&](const std::string& p) {
    return std::any_of(routes_.begin(), routes_.end(),
                       [&](const Route& r) { return r.pattern == p; });
  };
  // A folder route asked for without its slash: send the browser there.
  if (clean.back() != '/' && !exact(clean) && exact(clean + "/")) {
    reply(Redirect(WithQuery(EscapePath(clean + "/"), req.query), 301, req.method));
    return;
  }
  if (clean != req.path) {
    reply(Redirect(WithQuery(EscapePath(clean), req.query), 301, req.method));
    return;
  }

  const Route* best = nullptr;
  std::set<std::string> allowed;
  for (const Route& r : routes_) {
    bool folder = r.pattern.back() == '/';
    bool match = folder ? str::StartsWith(clean, r.pattern) : clean == r.pattern;
    if (!match) continue;
    allowed.insert(r.method);
    if (r.method == "GET") allowed.insert("HEAD");
    bool methodOk = r.method == req.method || (r.method == "GET" && req.method == "HEAD");
    if (!methodOk) continue;
    // An exact path beats any folder; a deeper folder beats a shallower one.
    auto rank = [](const Route& x) {
      return x.pattern.back() == '/' ? x.pattern.size() : std::string::npos;
    };
    if (!best || rank(r) > rank(*best)) best = &r;
  }
  if (best) {
    best->fn(req, reply);
    return;
  }
  if (allowed.empty()) {
    reply(NotFound());
    return;
  }
  Response r = PlainError(405, "Method Not Allowed");
  r.Set("Allow", str::Join(std::vector<std::string>(allowed.begin(), allowed.end()), ", "));
  reply(std::move(r));
}

void Router::ServeStatus(Request& req, Reply& reply) {
  // ?full reads all eight; ?force the live data and what may have changed.
  const Want want = req.Query("full")    ? Want::kFull
                    : req.Query("force") ? Want::kFresh
                                         : Want::kCached;
  const bool gzip = ConditionsOf(req).acceptGzip;
  status_.GetAsync(want, [gzip, reply = std::move(reply)](Result<StatusPtr> status) {
    if (!status) {
      reply(ErrorResponse(500, status.error().message));
      return;
    }
    // The stored body goes out uncopied, kept alive by its snapshot.
    Response r = JsonReply(200, std::string());
    r.Set("Vary", "Accept-Encoding");
    const bool packed = gzip && !(*status)->gzip.empty();
    if (packed) r.Set("Content-Encoding", "gzip");
    r.view = packed ? std::string_view((*status)->gzip) : std::string_view((*status)->body);
    r.hold = *status;
    reply(std::move(r));
  });
}

void Router::ServeAction(Request& req, Reply& reply) {
  // Calls fn with the request's action context; its views live as long.
  auto context = [this](const Request& r, auto fn) {
    const std::string origin = r.Header("Origin"), host = r.Header("Host"),
                      referer = r.Header("Referer"), fetchSite = r.Header("Sec-Fetch-Site");
    return fn(ActionContext{opt_.Hub, r.body, r.bodyTruncated, origin, host, opt_.Rediscover,
                            referer, fetchSite});
  };
  // Refused before it takes a place in the lane, so that a foreign page
  // cannot fill the lane and lock the household out.
  if (auto refused = context(req, ScreenAction))
    return reply(JsonResponse(refused->status, std::move(refused->body)));
  std::function<bool()> gone;
  if (req.clientGone) gone = [flag = req.clientGone] { return flag->load(); };
  auto job = [this, context, req = std::move(req), reply](ActionLane::Drop why,
                                                          const std::function<bool()>& wanted) {
    if (why == ActionLane::Drop::kNone) {
      reply(Guarded([&] {
        std::optional<WantedClient> hub;
        if (opt_.Hub) hub.emplace(*opt_.Hub, wanted);
        ActionOutcome out = context(req, [&](ActionContext ctx) {
          ctx.hub = hub ? &*hub : nullptr;
          return RunAction(ctx);
        });
        // Hubs have been seen to apply a change minutes after refusing it:
        // whatever reached the hub makes the snapshot stale, and the page
        // learns that a failed change may still happen.
        const bool reached = hub && hub->Reached();
        if (out.invalidate || reached) status_.Invalidate(out.affects);
        if (reached && out.status >= 500 && out.body.ends_with('}')) {
          out.body.pop_back();
          out.body += ",\"sent\":true}";
        }
        return JsonResponse(out.status, std::move(out.body));
      }));
    } else if (why == ActionLane::Drop::kStopping) {
      reply(ErrorResponse(503, "dashboard stopping: the change was not sent"));
    } else {
      // A caller that left reads nothing; one still waiting learns why.
      reply(ErrorResponse(503, "hub busy: the change waited over " +
                                   std::to_string(opt_.ActionMaxWait.count() / 1000) +
                                   " s and was not sent; try again"));
    }
  };
  if (!actions_->Enter(std::move(gone), std::move(job)))
    reply(ErrorResponse(503, "hub busy: too many changes waiting; try again"));
}

ActionLane::Counts Router::ActionCounts() { return actions_->counts(); }

}  // namespace emberly::server

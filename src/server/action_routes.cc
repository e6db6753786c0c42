// POST /api/action: a change waits its turn in the lane, then runs against
// the hub through a client that drops it once no one wants it any more.
#include <exception>
#include <optional>

#include "hub/client.h"
#include "server/action_lane.h"
#include "server/actions.h"
#include "server/reply.h"
#include "server/routes.h"
#include "server/status_cache.h"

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

void ServeAction(const RouteDeps& deps, Request& req, Reply& reply) {
  // Calls fn with the request's action context; its views live as long.
  auto context = [&opt = deps.opt](const Request& r, auto fn) {
    const std::string origin = r.Header("Origin"), host = r.Header("Host"),
                      referer = r.Header("Referer"), fetchSite = r.Header("Sec-Fetch-Site");
    return fn(ActionContext{opt.hub, r.body, r.bodyTruncated, origin, host, opt.rediscover,
                            referer, fetchSite});
  };
  // Refused before it takes a place in the lane, so that a foreign page
  // cannot fill the lane and lock the household out.
  if (auto refused = context(req, ScreenAction))
    return reply(JsonResponse(refused->status, std::move(refused->body)));
  std::function<bool()> gone;
  if (req.clientGone) gone = [flag = req.clientGone] { return flag->load(); };
  auto job = [&deps, context, req = std::move(req), reply](ActionLane::Drop why,
                                                          const std::function<bool()>& wanted) {
    if (why == ActionLane::Drop::kNone) {
      reply(Guarded([&] {
        std::optional<WantedClient> hub;
        if (deps.opt.hub) hub.emplace(*deps.opt.hub, wanted);
        ActionOutcome out = context(req, [&](ActionContext ctx) {
          ctx.hub = hub ? &*hub : nullptr;
          return RunAction(ctx);
        });
        // Hubs have been seen to apply a change minutes after refusing it:
        // whatever reached the hub makes the snapshot stale, and the page
        // learns that a failed change may still happen.
        const bool reached = hub && hub->Reached();
        if (out.invalidate || reached) deps.status.Invalidate(out.affects);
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
                                   std::to_string(deps.opt.actionMaxWait.count() / 1000) +
                                   " s and was not sent; try again"));
    }
  };
  if (!deps.actions.Enter(std::move(gone), std::move(job)))
    reply(ErrorResponse(503, "hub busy: too many changes waiting; try again"));
}

}  // namespace

void ActionRoutes(RouteTable& table, const RouteDeps& deps) {
  table.Add("POST", "/api/action",
            [&deps](Request& req, Reply& reply) { ServeAction(deps, req, reply); });
}

}  // namespace emberly::server

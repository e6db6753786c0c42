/*
 * Builds the router. The constructor fills one route table from every endpoint group. Handle
 * checks the Host header, then dispatches with a reply that counts each answer and adds the
 * framing and content-policy headers. The destructor drains the action lane and both pools, so
 * pending replies are sent. Status requests are answered later from the status cache, with the
 * stored body sent without a copy.
 */
#include "server/server.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "base/strings.h"
#include "server/guard.h"
#include "server/metrics.h"
#include "server/phone.h"
#include "server/reply.h"

namespace emberly::server {

// Members are built in declaration order: hostNames_ reads the opt_ moved in just before it, and
// deps_ refers to qr_, both pools and *actions_, which all come earlier. A worker count below one
// still gives one thread.
Router::Router(Options opt, StatusCache& status, Metrics& metrics)
    : opt_(std::move(opt)),
      metrics_(metrics),
      hostNames_{opt_.machineName, opt_.allowedHosts, opt_.ownDomains},
      qr_(std::make_unique<QrCache>()),
      hubPool_(std::max(1, opt_.workers)),
      localPool_(std::max(1, opt_.localWorkers)),
      actions_(std::make_unique<ActionLane>(ActionLane::Options{
          .capacity = std::max<size_t>(1, opt_.actionsWaiting),
          .maxWait = opt_.actionMaxWait,
          .logger = opt_.logger})),
      deps_{opt_, status, metrics, *actions_, *qr_, hubPool_, localPool_} {
  StatusRoutes(routes_, deps_);
  ActionRoutes(routes_, deps_);
  DetailRoutes(routes_, deps_);
  ClimateRoutes(routes_, deps_);
  AlertRoutes(routes_, deps_);
  // Phone handlers take their reply by value, so this wrapper moves the table's reply into each
  // call.
  PhoneRoutes(opt_, *qr_,
              [this](const std::string& method, const std::string& pattern, PhoneHandler fn) {
                routes_.Add(method, pattern, [fn = std::move(fn)](Request& req, Reply& reply) {
                  fn(req, std::move(reply));
                });
              });
  // The "/" folder route serves every path, but Dispatch ranks exact paths and deeper folders
  // above it.
  FileRoutes(routes_, deps_);
}

Router::~Router() {
  // Every queued job finishes here, while everything it uses still exists.
  actions_.reset();
  hubPool_.join();
  localPool_.join();
}

void Router::Handle(Request req, Reply reply) {
  // Every reply, errors included, refuses framing and foreign content.
  Reply guarded = [this, cls = RouteClass(req.path), reply = std::move(reply)](Response r) {
    metrics_.CountRequest(cls, r.status);
    r.Set("X-Frame-Options", "DENY");
    if (!r.Has("Content-Security-Policy"))
      r.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    reply(std::move(r));
  };
  size_t hosts = 0;
  // Header names compare without case, so a second Host in any casing makes the count two.
  for (const auto& [name, value] : req.headers) hosts += str::EqualFold(name, "Host");
  // HTTP/1.1 requires exactly one; without it there is no name to check.
  if (hosts != 1) return guarded(ErrorResponse(400, "Host header required"));
  const std::optional<std::string> name = HostHeaderName(req.Header("Host"));
  if (!name) return guarded(ErrorResponse(400, "malformed Host header"));
  if (!HostAllowed(*name, hostNames_)) {
    return guarded(ErrorResponse(403, "host not allowed: " + *name +
                                 " (add it to allowedHosts in config.json)"));
  }
  // Routes and redirects all answer through the wrapped reply, so each one is counted and gets the
  // headers.
  routes_.Dispatch(req, guarded);
}

ActionLane::Counts Router::ActionCounts() { return actions_->counts(); }

// The reply is moved into the posted job, so only the worker answers, and Guarded turns a throw
// into a 500.
void RouteDeps::AnswerLater(Reply& reply, Lane lane, std::function<Response()> fn) const {
  boost::asio::post(lane == Lane::kHub ? hubPool : localPool,
                    [reply = std::move(reply), fn = std::move(fn)] { reply(Guarded(fn)); });
}

void StatusRoutes(RouteTable& table, const RouteDeps& deps) {
  table.Add("GET", "/api/status", [&status = deps.status](Request& req, Reply& reply) {
    // ?full reads all eight; ?force the live data and what may have changed.
    const Want want = req.Query("full")    ? Want::kFull
                      : req.Query("force") ? Want::kFresh
                                           : Want::kCached;
    // This is read before the asynchronous call, so the callback needs nothing from the request.
    const bool gzip = ConditionsOf(req).acceptGzip;
    status.GetAsync(want, [gzip, reply = std::move(reply)](Result<StatusPtr> status) {
      if (!status) {
        reply(ErrorResponse(500, status.error().message));
        return;
      }
      // The stored body goes out uncopied, kept alive by its snapshot.
      Response r = JsonReply(200, std::string());
      r.Set("Vary", "Accept-Encoding");
      // With no stored gzip copy, the plain body goes out even to a client that accepts gzip.
      const bool packed = gzip && !(*status)->gzip.empty();
      if (packed) r.Set("Content-Encoding", "gzip");
      r.view = packed ? std::string_view((*status)->gzip) : std::string_view((*status)->body);
      r.hold = *status;
      reply(std::move(r));
    });
  });
}

}  // namespace emberly::server

// The climate log's, the alerts' and the metrics' routes.
#include <boost/asio/post.hpp>

#include "alerts/alerts.h"
#include "base/clock.h"
#include "server/climate_routes.h"
#include "server/metrics.h"
#include "server/action_lane.h"
#include "server/reply.h"
#include "server/routes.h"
#include "server/status_cache.h"

namespace emberly::server {

void ClimateRoutes(RouteTable& table, const RouteDeps& deps) {
  auto now = [&opt = deps.opt] {
    return (opt.unixNow ? opt.unixNow() : clock::NowMillis()) / 1000;
  };
  using Answer = std::function<Response(climate::Log&, const ClimateQuery&)>;
  auto route = [&deps, now](ClimateKind kind, Answer answer) {
    return [&deps, now, kind, answer](Request& req, Reply& reply) {
      if (!deps.opt.climate) return reply(ErrorResponse(503, "climate log not available"));
      auto q = ParseClimateQuery(req, kind, now());
      if (auto* err = std::get_if<std::string>(&q)) return reply(ErrorResponse(400, *err));
      // Queries read the disk: off the I/O threads, and never behind the hub.
      deps.AnswerLater(reply, Lane::kLocal, [&deps, q = std::get<ClimateQuery>(q), answer] {
        return answer(deps.opt.climate->log(), q);
      });
    };
  };
  table.Add("GET", "/api/climate", route(ClimateKind::kSeries, ClimateSeries));
  table.Add("GET", "/api/climate/heating", route(ClimateKind::kHeating, ClimateHeating));
  // The export's later pieces are read on the same workers as its first.
  Post post = [&pool = deps.localPool](std::function<void()> fn) {
    boost::asio::post(pool, std::move(fn));
  };
  table.Add("GET", "/api/climate.csv",
           route(ClimateKind::kCsv, [post](climate::Log& log, const ClimateQuery& q) {
             return ClimateCsv(log, q, post);
           }));
  table.Add("GET", "/metrics", [&deps](Request&, Reply& reply) {
    StatusPtr cached = deps.status.Latest();
    Response r;
    r.status = 200;
    r.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    r.Set("Cache-Control", "no-store");
    r.body = deps.metrics.Text(cached);
    const ActionLane::Counts actions = deps.actions.counts();
    AppendActionCounters(r.body, actions.refused, actions.dropped);
    AppendAlertGauges(r.body, deps.opt.alerts ? deps.opt.alerts->ActiveCounts()
                                          : std::map<std::string, int>{});
    reply(std::move(r));
  });
}

void AlertRoutes(RouteTable& table, const RouteDeps& deps) {
  table.Add("GET", "/api/alerts", [&opt = deps.opt](Request&, Reply& reply) {
    // Held in memory: answered at once, never behind the hub or the disk.
    reply(JsonResponse(200, opt.alerts ? opt.alerts->Json()
                                        : std::string(R"({"active":[],"recent":[]})")));
  });
}

}  // namespace emberly::server

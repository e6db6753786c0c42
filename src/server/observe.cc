// The router's side of the climate log, the alerts and the metrics: their routes.
#include <boost/asio/post.hpp>

#include "alerts/alerts.h"
#include "base/clock.h"
#include "server/climate_routes.h"
#include "server/metrics.h"
#include "server/server.h"

namespace emberly::server {

void Router::ClimateRoutes() {
  auto now = [this] { return (opt_.UnixNow ? opt_.UnixNow() : clock::NowMillis()) / 1000; };
  using Answer = std::function<Response(climate::Log&, const ClimateQuery&)>;
  auto route = [this, now](ClimateKind kind, Answer answer) {
    return [this, now, kind, answer](Request& req, Reply& reply) {
      if (!opt_.Climate) return reply(ErrorResponse(503, "climate log not available"));
      auto q = ParseClimateQuery(req, kind, now());
      if (auto* err = std::get_if<std::string>(&q)) return reply(ErrorResponse(400, *err));
      // Queries read the disk: off the I/O threads, and never behind the hub.
      AnswerLater(reply, Lane::kLocal, [this, q = std::get<ClimateQuery>(q), answer] {
        return answer(opt_.Climate->log(), q);
      });
    };
  };
  AddRoute("GET", "/api/climate", route(ClimateKind::kSeries, ClimateSeries));
  AddRoute("GET", "/api/climate/heating", route(ClimateKind::kHeating, ClimateHeating));
  // The export's later pieces are read on the same workers as its first.
  Post post = [this](std::function<void()> fn) { boost::asio::post(localPool_, std::move(fn)); };
  AddRoute("GET", "/api/climate.csv",
           route(ClimateKind::kCsv, [post](climate::Log& log, const ClimateQuery& q) {
             return ClimateCsv(log, q, post);
           }));
  AddRoute("GET", "/metrics", [this](Request&, Reply& reply) {
    StatusPtr cached = status_.Latest();
    Response r;
    r.status = 200;
    r.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    r.Set("Cache-Control", "no-store");
    r.body = metrics_.Text(cached);
    const ActionLane::Counts actions = actions_->counts();
    AppendActionCounters(r.body, actions.refused, actions.dropped);
    AppendAlertGauges(r.body, opt_.Alerts ? opt_.Alerts->ActiveCounts()
                                          : std::map<std::string, int>{});
    reply(std::move(r));
  });
}

void Router::AlertRoutes() {
  AddRoute("GET", "/api/alerts", [this](Request&, Reply& reply) {
    // Held in memory: answered at once, never behind the hub or the disk.
    reply(JsonResponse(200, opt_.Alerts ? opt_.Alerts->Json()
                                        : std::string(R"({"active":[],"recent":[]})")));
  });
}

}  // namespace emberly::server

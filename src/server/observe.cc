// The server's side of the climate log and the metrics: their routes, and
// what each history poll hands them.
#include "base/clock.h"
#include "server/climate_routes.h"
#include "server/metrics.h"
#include "server/server.h"

namespace emberly::server {

void Server::climateRoutes() {
  auto now = [this] { return (opt_.UnixNow ? opt_.UnixNow() : clock::NowMillis()) / 1000; };
  auto route = [this, now](ClimateKind kind, Response (*answer)(climate::Log&, const ClimateQuery&)) {
    return [this, now, kind, answer](Request& req, Reply& reply) {
      if (!opt_.Climate) return reply(fail(503, "climate log not available"));
      auto q = ParseClimateQuery(req, kind, now());
      if (auto* err = std::get_if<std::string>(&q)) return reply(fail(400, *err));
      // Queries read the disk: they run on the workers, off the I/O threads.
      answerLater(reply, [this, q = std::get<ClimateQuery>(q), answer] {
        return answer(opt_.Climate->log(), q);
      });
    };
  };
  handle("GET", "/api/climate", route(ClimateKind::kSeries, ClimateSeries));
  handle("GET", "/api/climate/heating", route(ClimateKind::kHeating, ClimateHeating));
  handle("GET", "/api/climate.csv", route(ClimateKind::kCsv, ClimateCsv));
  handle("GET", "/metrics", [this](Request&, Reply& reply) {
    StatusPtr cached;
    {
      std::lock_guard lock(cache_.mu);
      cached = cache_.data;
    }
    Response r;
    r.status = 200;
    r.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    r.Set("Cache-Control", "no-store");
    r.body = metrics_->Text(cached);
    reply(std::move(r));
  });
}

void Server::afterPoll(int64_t t, MonoTime started, const Result<StatusPtr>& status) {
  const auto took = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - started);
  metrics_->NotePoll(t, took.count(), status.has_value());
  if (opt_.Climate && status) {
    // Handed over without copying: the body lives as long as its snapshot.
    opt_.Climate->Offer(t / 1000, std::shared_ptr<const std::string>(*status, &(*status)->body));
  }
}

}  // namespace emberly::server

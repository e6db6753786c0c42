// The router wired as the app wires it, with its own status cache (over the
// options' hub client) and metrics, for tests that call it as a Handler.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "server/metrics.h"
#include "server/server.h"
#include "server/status_cache.h"

namespace emberly::server::testing {

struct Dashboard : Handler {
  explicit Dashboard(Options opt, Duration lifetime = std::chrono::seconds(4),
                     std::function<MonoTime()> now = {})
      : status(opt.hub, lifetime, std::move(now)), srv(std::move(opt), status, metrics) {}

  void Handle(Request req, Reply reply) override { srv.Handle(std::move(req), std::move(reply)); }

  Metrics metrics;
  StatusCache status;
  Router srv;
};

}  // namespace emberly::server::testing

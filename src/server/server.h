// The dashboard's router: checks whom each request is for, then hands it to
// the route table the endpoint groups filled (routes.h). It owns what the
// groups share: the worker pools, the lane of changes and the QR images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "server/action_lane.h"
#include "server/guard.h"
#include "server/http.h"
#include "server/options.h"
#include "server/reply.h"
#include "server/routes.h"
#include "server/static_files.h"
#include "server/status.h"
#include "server/status_cache.h"

namespace emberly::server {

class QrCache;
class Metrics;

class Router : public Handler {
 public:
  /// status and metrics outlive the router; status is fed by the same hub.
  Router(Options opt, StatusCache& status, Metrics& metrics);
  /// Lets the work queued on the pool finish: every reply gets sent.
  ~Router() override;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  /// Routes one request; the reply may come later from a worker thread.
  void Handle(Request req, Reply reply) override;

  const Options& options() const { return opt_; }
  /// Changes turned away or dropped before they reached the hub.
  ActionLane::Counts ActionCounts();

 private:
  Options opt_;
  Metrics& metrics_;
  HostNames hostNames_;  // whom Handle answers, besides IP literals and the like
  RouteTable routes_;
  std::unique_ptr<QrCache> qr_;

  // Last members: stopped first on destruction, while the rest still exists.
  boost::asio::thread_pool hubPool_;
  boost::asio::thread_pool localPool_;
  std::unique_ptr<ActionLane> actions_;
  RouteDeps deps_;  // what the route groups were given
};

}  // namespace emberly::server

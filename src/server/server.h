// The dashboard's router: routes every request of the page and its JSON API
// to its handler, serves the built-in files, and writes the JSON replies and
// error bodies. Work that waits on the hub runs on its worker pool; the
// status snapshot comes from the status cache.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/error.h"
#include "base/log.h"
#include "history/history.h"
#include "json/json.h"
#include "server/action_lane.h"
#include "server/guard.h"
#include "server/http.h"
#include "server/options.h"
#include "server/reply.h"
#include "server/static_files.h"
#include "server/status.h"
#include "server/status_cache.h"

namespace emberly::hub {
class Client;
}
namespace emberly::climate {
class Recorder;
}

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
  using RouteFn = std::function<void(Request&, Reply&)>;
  struct Route {
    std::string method;  // GET routes also answer HEAD
    std::string pattern;  // ending in '/': that folder and all below
    RouteFn fn;
  };

  void AddRoutes();
  /// Routes a request that passed the host check.
  void Dispatch(Request& req, Reply& reply);
  void AddRoute(const std::string& method, const std::string& pattern, RouteFn fn);
  /// Which workers answer: those that may wait on the hub, or those that
  /// never do, so a busy hub holds up no climate query.
  enum class Lane { kHub, kLocal };
  /// Answers from that lane's workers with what fn returns.
  void AnswerLater(Reply& reply, Lane lane, std::function<Response()> fn);
  /// Wraps fn so every reply carries Cache-Control: value.
  static RouteFn CacheHeader(std::string value, RouteFn fn);

  void ServeStatus(Request& req, Reply& reply);
  void ServeAction(Request& req, Reply& reply);
  void ServeZone(Request& req, Reply& reply);
  void ServeTemplog(Request& req, Reply& reply);
  void ServeLog(Request& req, Reply& reply);
  void ServeHost(Request& req, Reply& reply);
  void ServeConfig(Request& req, Reply& reply);
  void ServeHub(Request& req, Reply& reply);
  void ServeHistory(Request& req, Reply& reply);
  void ServeCapture(Request& req, Reply& reply);
  /// The climate log's routes and GET /metrics.
  void ClimateRoutes();
  /// GET /api/alerts.
  void AlertRoutes();

  Options opt_;
  StatusCache& status_;
  Metrics& metrics_;
  HostNames hostNames_;  // whom Handle answers, besides IP literals and the like
  std::vector<Route> routes_;
  std::unique_ptr<QrCache> qr_;
  std::atomic<bool> capturing_{false};  // one hub capture at a time

  // Last members: stopped first on destruction, while the rest still exists.
  boost::asio::thread_pool hubPool_;
  boost::asio::thread_pool localPool_;
  std::unique_ptr<ActionLane> actions_;
};

/// The `since` of GET /api/history: a signed decimal; out of range gives
/// the nearest limit, anything unparsable gives 0.
int64_t ParseSince(std::string_view s);

}  // namespace emberly::server

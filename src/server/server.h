// The dashboard's router: routes every request of the page and its JSON API
// to its handler, serves the built-in files, and writes the JSON replies and
// error bodies. Work that waits on the hub runs on its worker pool; the
// status snapshot comes from the status cache.
#pragma once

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
#include "server/static_files.h"
#include "server/status.h"
#include "server/status_cache.h"

namespace emberly::hub {
class Client;
}
namespace emberly::climate {
class Recorder;
}
namespace emberly::alerts {
class Engine;
}

namespace emberly::server {

class QrCache;
class Metrics;

/// The hub search state served at GET /api/hub.
struct HubInfo {
  std::string host{};  // empty while no hub is known
  int port = 0;
  std::string firmware{};
  bool searching = false;
  std::string lastError{};  // left out of the JSON when empty
  std::string lastFound{};  // RFC 3339, local offset; left out when empty

  void WriteJson(json::Writer& w) const;
};

/// What start-up hands the router. Absent functions are simply not offered.
struct Options {
  hub::Client* Hub = nullptr;  // none: hub reads fail as "no hub found yet"
  history::Store* History = nullptr;
  climate::Recorder* Climate = nullptr;  // the climate log; none when not kept
  const alerts::Engine* Alerts = nullptr;  // GET /api/alerts and the gauges; none: empty
  FileSet Public{};  // served from /
  FileSet Img{};     // served under /img/
  std::function<server::HubInfo()> HubInfo{};
  std::function<void()> Rediscover{};
  std::function<std::vector<std::string>()> Addresses{};  // LAN addresses, best first
  std::string NameURL{};
  /// Writes the host report (one JSON value).
  std::function<void(json::Writer&)> Host{};
  int ListenPort = 0;
  std::string Version{};
  /// This PC's host name, answered to alone, under a home suffix or under
  /// one of OwnDomains.
  std::string MachineName{};
  std::vector<std::string> OwnDomains{};
  /// Further names the dashboard answers to: the advertised name and the
  /// configuration's allowedHosts.
  std::vector<std::string> AllowedHosts{};
  emberly::Logger* Logger = nullptr;  // the router itself writes nothing to it
  /// Reported by GET /api/history: the poll interval and the store's
  /// heartbeat, as configured.
  Duration PollInterval{};
  Duration HistoryHeartbeat{};

  // Seams; the defaults are the production values.
  std::function<int64_t()> UnixNow{};  // wall clock of the climate queries, Unix ms
  int Workers = 8;  // threads for reads that wait on the hub
  int LocalWorkers = 2;  // threads for work that waits only on the disk
  size_t ActionsWaiting = 32;  // user changes queued for the hub at most
  std::chrono::milliseconds ActionMaxWait = std::chrono::seconds(30);
};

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

  // Last members: stopped first on destruction, while the rest still exists.
  boost::asio::thread_pool hubPool_;
  boost::asio::thread_pool localPool_;
  std::unique_ptr<ActionLane> actions_;
};

/// Runs fn; the one place a throw is caught: it becomes a 500 reply, as
/// nothing thrown may leave a worker thread.
Response Guarded(const std::function<Response()>& fn);

/// A JSON reply: Content-Type "application/json; charset=utf-8",
/// Cache-Control "no-store", the body followed by one line feed.
Response JsonResponse(int status, std::string body);
/// {"error": message} through writeJSON.
Response ErrorResponse(int status, std::string_view message);

/// The `since` of GET /api/history: a signed decimal; out of range gives
/// the nearest limit, anything unparsable gives 0.
int64_t ParseSince(std::string_view s);

}  // namespace emberly::server

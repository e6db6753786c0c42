// The dashboard server: routes every request of the page and its JSON API,
// serves the built-in files, keeps the cached status snapshot and runs the
// periodic history poll until it is stopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/error.h"
#include "base/log.h"
#include "history/history.h"
#include "json/json.h"
#include "server/guard.h"
#include "server/http.h"
#include "server/static_files.h"
#include "server/status.h"

namespace emberly::hub {
class Client;
}
namespace emberly::climate {
class Recorder;
}

namespace emberly::server {

class QrCache;
class Metrics;

using Duration = std::chrono::milliseconds;
using MonoTime = std::chrono::steady_clock::time_point;

inline constexpr Duration kDefaultStatusCache{4000};
inline constexpr Duration kDefaultPollInterval{60000};
inline constexpr Duration kDefaultHeartbeat{600000};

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

/// What start-up hands the server. Absent functions are simply not offered.
struct Options {
  hub::Client* Hub = nullptr;
  history::Store* History = nullptr;
  climate::Recorder* Climate = nullptr;  // the climate log; none when not kept
  FileSet Public{};  // served from /
  FileSet Img{};     // served under /img/
  Duration StatusCache{0};   // 0 means 4 s
  Duration PollInterval{0};  // 0 or negative means 60 s
  std::function<server::HubInfo()> HubInfo{};
  std::function<void()> Rediscover{};
  std::function<std::vector<std::string>()> Addresses{};  // LAN addresses, best first
  std::string NameURL{};
  /// Writes the host report (one JSON value).
  std::function<void(json::Writer&)> Host{};
  int ListenPort = 0;
  std::string Version{};
  /// This PC's host name, answered to alone or with any domain after it.
  std::string MachineName{};
  /// Further names the dashboard answers to: the advertised name and the
  /// configuration's allowedHosts.
  std::vector<std::string> AllowedHosts{};
  emberly::Logger* Logger = nullptr;  // the server itself writes nothing to it
  /// The store's heartbeat, reported by GET /api/history.
  Duration HistoryHeartbeat = kDefaultHeartbeat;

  // Timing seams; the defaults are the production values.
  std::function<int64_t()> UnixNow{};  // wall clock of the poller, Unix ms
  Duration HostWaitStep{500};  // Run's wait for a hub host: step and rounds
  int HostWaitRounds = 60;
  int Workers = 8;  // threads for work that waits on the hub
  std::function<MonoTime()> Now{};  // monotonic clock of the status cache
};

class Server : public Handler {
 public:
  explicit Server(Options opt);
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  static std::unique_ptr<Server> New(Options opt) {
    return std::make_unique<Server>(std::move(opt));
  }

  /// Routes one request; the reply may come later from a worker thread.
  void Handle(Request req, Reply reply) override;

  /// The history poll loop; returns after Stop.
  void Run();
  /// Raises the stop signal, then notes "dashboard stopped".
  void Stop();

  const Options& options() const { return opt_; }

  /// The status snapshot: cached for StatusCache unless forced, one fetch at
  /// a time shared by every caller. Blocks; the fetch runs on this thread
  /// when this caller starts it.
  Result<StatusPtr> GetStatus(bool force);
  /// The same without blocking: done is called exactly once, inline when
  /// the answer is at hand, else from the thread that ran the fetch.
  void GetStatusAsync(bool force, std::function<void(Result<StatusPtr>)> done);
  /// Marks the stored snapshot stale; callers already waiting keep theirs.
  void Invalidate();

 private:
  using RouteFn = std::function<void(Request&, Reply&)>;
  struct Route {
    std::string method;  // GET routes also answer HEAD
    std::string pattern;  // ending in '/': that folder and all below
    RouteFn fn;
  };

  void routes();
  /// Routes a request that passed the host check.
  void route(Request& req, Reply& reply);
  void handle(const std::string& method, const std::string& pattern, RouteFn fn);
  /// Runs fn on the worker pool (work that may wait on the hub).
  void async(std::function<void()> fn);
  /// Answers from the worker pool with what fn returns.
  void answerLater(Reply& reply, std::function<Response()> fn);
  /// Wraps fn so every reply carries Cache-Control: value.
  static RouteFn cacheHeader(std::string value, RouteFn fn);

  void serveStatus(Request& req, Reply& reply);
  void serveAction(Request& req, Reply& reply);
  void serveZone(Request& req, Reply& reply);
  void serveTemplog(Request& req, Reply& reply);
  void serveLog(Request& req, Reply& reply);
  void serveHost(Request& req, Reply& reply);
  void serveConfig(Request& req, Reply& reply);
  void serveHub(Request& req, Reply& reply);
  void serveHistory(Request& req, Reply& reply);
  /// The climate log's routes and GET /metrics.
  void climateRoutes();

  /// One fetch of the eight status commands, without the cache.
  Result<StatusPtr> fetchStatus();
  /// Runs a fetch and hands its outcome to every caller waiting for it.
  void runFetch();
  MonoTime now() const;

  /// One history sample: taken by the poller.
  void pollOnce(bool force);
  /// Hands a poll's outcome to the metrics and the climate log.
  void afterPoll(int64_t t, MonoTime started, const Result<StatusPtr>& status);

  Options opt_;
  HostNames hostNames_;  // whom Handle answers, besides IP literals and the like
  std::vector<Route> routes_;
  std::unique_ptr<QrCache> qr_;
  std::unique_ptr<Metrics> metrics_;

  struct Cache {
    std::mutex mu;
    std::optional<MonoTime> at;  // none yet, or invalidated
    StatusPtr data;
    bool pending = false;  // a fetch is running
    // Callers of the running fetch; the first one started it.
    std::vector<std::function<void(Result<StatusPtr>)>> waiters;
  } cache_;

  std::stop_source stop_;  // ends Run

  // Last member: joined first on destruction, while the rest still exists.
  boost::asio::thread_pool pool_;
};

/// A JSON reply: Content-Type "application/json; charset=utf-8",
/// Cache-Control "no-store", the body followed by one line feed.
Response writeJSON(int status, std::string body);
/// {"error": message} through writeJSON.
Response fail(int status, std::string_view message);

/// Error texts of failed polls are kept to this many bytes.
inline constexpr size_t kMaxPollError = 120;

/// The history sample of one poll taken at t (Unix ms): the hub's state
/// from a fetched status, or the failure with the zones last known.
history::Snapshot PollSample(int64_t t, const Result<StatusPtr>& status,
                             history::Names lastZones);

/// The `since` of GET /api/history: a signed decimal; out of range gives
/// the nearest limit, anything unparsable gives 0.
int64_t ParseSince(std::string_view s);

}  // namespace emberly::server

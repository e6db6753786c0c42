// The route table and what each group of endpoints is given to answer with.
// A group is a free function that adds its routes, so the router only owns
// the parts and checks the host.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "server/http.h"
#include "server/options.h"

namespace emberly::server {

class ActionLane;
class Metrics;
class QrCache;
class StatusCache;

using RouteFn = std::function<void(Request&, Reply&)>;

/// Routes by exact path, or by folder for patterns ending in '/'; GET routes
/// also answer HEAD.
class RouteTable {
 public:
  void Add(std::string method, std::string pattern, RouteFn fn);
  /// Answers one request whose host was checked: the matching route, a
  /// redirect to the clean path or the folder, 405 with Allow, or 404.
  void Dispatch(Request& req, Reply& reply) const;

 private:
  struct Route {
    /// Whether the clean path is this route's, whatever the method.
    bool Serves(std::string_view path) const {
      return folder ? path.starts_with(pattern) : path == pattern;
    }
    std::string method;
    std::string pattern;
    bool folder;
    RouteFn fn;
  };
  std::vector<Route> routes_;
};

/// Which workers answer: those that may wait on the hub, or those that never
/// do, so a busy hub holds up no climate query.
enum class Lane { kHub, kLocal };

/// What the route groups answer with; all of it outlives the table.
struct RouteDeps {
  const Options& opt;
  StatusCache& status;
  Metrics& metrics;
  ActionLane& actions;
  QrCache& qr;
  boost::asio::thread_pool& hubPool;
  boost::asio::thread_pool& localPool;

  /// Answers from that lane's workers with what fn returns.
  void AnswerLater(Reply& reply, Lane lane, std::function<Response()> fn) const;
};

/// GET /api/status.
void StatusRoutes(RouteTable& table, const RouteDeps& deps);
/// POST /api/action.
void ActionRoutes(RouteTable& table, const RouteDeps& deps);
/// The read-only details and diagnostics: zone, templog, log, host, config,
/// hub, history and the hub capture.
void DetailRoutes(RouteTable& table, const RouteDeps& deps);
/// The climate log's queries and GET /metrics.
void ClimateRoutes(RouteTable& table, const RouteDeps& deps);
/// GET /api/alerts.
void AlertRoutes(RouteTable& table, const RouteDeps& deps);
/// The built-in files: /img/ and everything under /.
void FileRoutes(RouteTable& table, const RouteDeps& deps);

/// The `since` of GET /api/history: a signed decimal; out of range gives
/// the nearest limit, anything unparsable gives 0.
int64_t ParseSince(std::string_view s);

}  // namespace emberly::server

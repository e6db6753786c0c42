// What start-up hands the router and the endpoint groups: the hub, the
// stores, the seams and the hub search state they report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "hub/search_state.h"
#include "history/history.h"
#include "json/json.h"
#include "server/static_files.h"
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

/// The hub search state served at GET /api/hub.
using HubInfo = hub::SearchState;

/// What start-up hands the router. Absent functions are simply not offered.
struct Options {
  hub::Client* hub = nullptr;  // none: hub reads fail as "no hub found yet"
  history::Store* history = nullptr;
  climate::Recorder* climate = nullptr;  // the climate log; none when not kept
  const alerts::Engine* alerts = nullptr;  // GET /api/alerts and the gauges; none: empty
  FileSet publicFiles{};  // served from /
  FileSet img{};          // served under /img/
  std::function<server::HubInfo()> hubInfo{};
  std::function<void()> rediscover{};
  std::function<std::vector<std::string>()> addresses{};  // LAN addresses, best first
  std::string nameUrl{};
  /// Writes the host report (one JSON value).
  std::function<void(json::Writer&)> host{};
  int listenPort = 0;
  std::string version{};
  /// This PC's host name, answered to alone, under a home suffix or under
  /// one of ownDomains.
  std::string machineName{};
  std::vector<std::string> ownDomains{};
  /// Further names the dashboard answers to: the advertised name and the
  /// configuration's allowedHosts.
  std::vector<std::string> allowedHosts{};
  emberly::Logger* logger = nullptr;  // hears of changes dropped before they reached the hub
  /// Reported by GET /api/history: the poll interval and the store's
  /// heartbeat, as configured.
  Duration pollInterval{};
  Duration historyHeartbeat{};

  // Seams; the defaults are the production values.
  std::function<int64_t()> unixNow{};  // wall clock of the climate queries, Unix ms
  int workers = 8;  // threads for reads that wait on the hub
  int localWorkers = 2;  // threads for work that waits only on the disk
  size_t actionsWaiting = 32;  // user changes queued for the hub at most
  std::chrono::milliseconds actionMaxWait = std::chrono::seconds(30);
  std::chrono::milliseconds captureGap{200};  // between the reads of a hub capture
};

}  // namespace emberly::server

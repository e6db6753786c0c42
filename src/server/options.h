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
  emberly::Logger* Logger = nullptr;  // hears of changes dropped before they reached the hub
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
  std::chrono::milliseconds CaptureGap{200};  // between the reads of a hub capture
};

}  // namespace emberly::server

// GET /metrics: the Prometheus text format, built from the cached status
// and a few counters, so a scrape costs the hub nothing.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "climate/climate.h"
#include "server/status.h"

namespace emberly::server {

/// The class a request path is counted under.
std::string_view RouteClass(std::string_view path);

/// Active alerts per kind (every kind listed) in the exposition format.
void AppendAlertGauges(std::string& out, const std::map<std::string, int>& active);

/// The action lane's counters in the exposition format.
void AppendActionCounters(std::string& out, uint64_t refused, uint64_t dropped);

class Metrics {
 public:
  void CountRequest(std::string_view routeClass, int status);
  /// One history poll: when it started (Unix ms), how long the status fetch
  /// took and whether it succeeded.
  void NotePoll(int64_t startMs, int64_t fetchMs, bool ok);
  /// The exposition text; cached may be null (nothing fetched yet).
  std::string Text(const StatusPtr& cached);

 private:
  // Every request is counted, from both I/O threads: the usual classes and
  // codes in counters of their own, without a lock; anything else under mu_.
  static constexpr std::string_view kClasses[] = {"action",  "api",    "climate", "metrics",
                                                  "phone",   "static", "status"};
  static constexpr int kFirstCode = 100, kCodes = 500;
  std::array<std::atomic<uint64_t>, std::size(kClasses) * kCodes> counted_{};

  std::mutex mu_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;  // the rest
  bool polled_ = false;
  bool reachable_ = false;
  int64_t lastOkMs_ = 0;
  int64_t fetchMs_ = 0;
  // The last status decoded, so repeated scrapes skip the parse.
  StatusPtr decodedFrom_;
  std::vector<climate::Reading> readings_;
};

}  // namespace emberly::server

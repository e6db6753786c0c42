// The history poller: on a fixed schedule, one forced status fetch reduced
// to the connectivity timeline's sample, handed on to the metrics and the
// climate log as well.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "base/error.h"
#include "history/history.h"
#include "server/status.h"

namespace emberly::hub {
class Client;
}
namespace emberly::climate {
class Recorder;
}

namespace emberly::server {

class Metrics;
class StatusCache;

/// Error texts of failed polls are kept to this many bytes.
inline constexpr size_t kMaxPollError = 120;

/// The history sample of one poll taken at t (Unix ms): the hub's state
/// from a fetched status, or the failure with the zones last known.
history::Snapshot PollSample(int64_t t, const Result<StatusPtr>& status,
                             history::Names lastZones);

struct PollerOptions {
  hub::Client* hub = nullptr;  // polled once it knows a host; none: polls fail
  history::Store* history = nullptr;  // the samples and the start and stop notes
  server::Metrics* metrics = nullptr;  // told of every poll, when given
  climate::Recorder* climate = nullptr;  // offered every fetched status, when given
  std::chrono::milliseconds interval{};  // between polls; positive
  /// Told of every poll's outcome and time (Unix ms), when given: the alerts.
  std::function<void(int64_t t, const Result<StatusPtr>& status)> afterEach{};

  // Timing seams; the defaults are the production values.
  std::function<int64_t()> unixNow{};  // wall clock, Unix ms
  std::chrono::milliseconds hostWaitStep{500};  // Run's wait for a hub host: step and rounds
  int hostWaitRounds = 60;
};

class HistoryPoller {
 public:
  /// status outlives the poller.
  HistoryPoller(StatusCache& status, PollerOptions opt);
  HistoryPoller(const HistoryPoller&) = delete;
  HistoryPoller& operator=(const HistoryPoller&) = delete;

  /// Notes the start, waits a while for a hub host, polls at once and then
  /// every interval; returns after Stop.
  void Run();
  /// Raises the stop signal, then notes "dashboard stopped" (once).
  void Stop();

 private:
  // One history sample; forced samples are written even when unchanged.
  void PollOnce(bool force);
  // Hands a poll's outcome to the metrics and the climate log.
  void AfterPoll(int64_t t, std::chrono::steady_clock::time_point started,
                 const Result<StatusPtr>& status);
  int64_t UnixNow() const;

  StatusCache& status_;
  PollerOptions opt_;
  std::stop_source stop_;  // ends Run
};

}  // namespace emberly::server

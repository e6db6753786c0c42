#include "server/history_poller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/strings.h"
#include "base/ticker.h"
#include "climate/climate.h"
#include "hub/client.h"
#include "server/metrics.h"
#include "server/status_cache.h"

namespace emberly::server {

namespace {

int64_t DriftSeconds(std::optional<double> hubUtc, int64_t t) {
  // Without the hub's clock there is no drift: the sample carries none.
  if (!hubUtc) return 0;
  // Cut toward zero; a clock beyond any sense is pinned to the limits.
  double drift = std::trunc(*hubUtc - double(t) / 1000.0);
  constexpr double kLimit = 9.2e18;
  if (std::isnan(drift)) return 0;
  return int64_t(std::clamp(drift, -kLimit, kLimit));
}

}  // namespace

history::Snapshot PollSample(int64_t t, const Result<StatusPtr>& status,
                             history::Names lastZones) {
  history::Snapshot s;
  s.T = t;
  if (!status) {
    const std::string& err = status.error().message;
    s.Hub = false;
    // A long text is cut as it is; a short one loses its stray white space.
    s.Err = err.size() > kMaxPollError ? err.substr(0, kMaxPollError)
                                       : std::string(str::Trim(err));
    s.Zones = std::move(lastZones);
    return s;
  }
  const StatusSnapshot& snap = **status;
  std::vector<LiveDevice> devices = snap.live.devices;
  std::stable_sort(devices.begin(), devices.end(),
                   [](const LiveDevice& a, const LiveDevice& b) {
                     return a.deviceId < b.deviceId;
                   });
  std::vector<std::string> zones, off, low;
  zones.reserve(devices.size());
  for (const auto& d : devices) {
    zones.push_back(d.zoneName);
    if (d.offline) off.push_back(d.zoneName);
    if (d.lowBattery) low.push_back(d.zoneName);
  }
  std::sort(off.begin(), off.end());
  std::sort(low.begin(), low.end());

  s.Hub = true;
  s.Ntp = snap.system.ntpOn;
  s.Drift = DriftSeconds(snap.system.utc, t);
  s.Zones = history::MakeNames(std::move(zones));
  s.Off = history::MakeNames(std::move(off));
  s.Low = history::MakeNames(std::move(low));
  return s;
}

HistoryPoller::HistoryPoller(StatusCache& status, PollerOptions opt)
    : status_(status), opt_(std::move(opt)) {}

int64_t HistoryPoller::UnixNow() const {
  return opt_.UnixNow ? opt_.UnixNow() : clock::NowMillis();
}

void HistoryPoller::Run() {
  std::stop_token stop = stop_.get_token();
  Wakeup sleep;  // only stops and times wake it
  auto waitStop = [&](std::chrono::milliseconds d) {
    return sleep.WaitUntil(stop, std::chrono::steady_clock::now() + d) == Wakeup::Why::kStop;
  };
  if (opt_.History) opt_.History->Note("dashboard started");
  for (int i = 0; i < opt_.HostWaitRounds; ++i) {
    if (opt_.Hub && !opt_.Hub->Host().empty()) break;
    if (waitStop(opt_.HostWaitStep)) return;
  }
  if (stop.stop_requested()) return;
  PollOnce(true);

  Ticker ticker(opt_.Interval, std::chrono::steady_clock::now());
  while (sleep.WaitUntil(stop, ticker.Due()) != Wakeup::Why::kStop) {
    ticker.Take(std::chrono::steady_clock::now());
    PollOnce(false);
  }
}

void HistoryPoller::Stop() {
  if (!stop_.request_stop()) return;  // stopped before
  if (opt_.History) opt_.History->Note("dashboard stopped");
}

void HistoryPoller::PollOnce(bool force) {
  const int64_t t = UnixNow();
  const auto started = std::chrono::steady_clock::now();
  // Always a fresh fetch: the sample is of this moment, and it refreshes
  // the cache the dashboard reads as well. The hub's time synchronisation
  // can stop without any of its stamps moving, so the system is read too.
  Result<StatusPtr> status = status_.Get(Want::kFresh, kReadSystem);
  AfterPoll(t, started, status);
  if (!opt_.History) return;
  history::Names last = status ? nullptr : opt_.History->LastZones();
  opt_.History->Record(force, PollSample(t, status, std::move(last)));
}

void HistoryPoller::AfterPoll(int64_t t, std::chrono::steady_clock::time_point started,
                              const Result<StatusPtr>& status) {
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (opt_.Metrics) opt_.Metrics->NotePoll(t, took.count(), status.has_value());
  if (opt_.Climate && status) {
    // Handed over without copying: the body lives as long as its snapshot.
    opt_.Climate->Offer(t / 1000, std::shared_ptr<const std::string>(*status, &(*status)->body));
  }
  if (opt_.AfterEach) opt_.AfterEach(t, status);
}

}  // namespace emberly::server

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
  s.t = t;
  if (!status) {
    const std::string& err = status.error().message;
    s.hub = false;
    // A long text is cut as it is; a short one loses its stray white space.
    s.err = err.size() > kMaxPollError ? err.substr(0, kMaxPollError)
                                       : std::string(str::Trim(err));
    s.zones = std::move(lastZones);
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

  s.hub = true;
  s.ntp = snap.system.ntpOn;
  s.drift = DriftSeconds(snap.system.utc, t);
  s.zones = history::MakeNames(std::move(zones));
  s.off = history::MakeNames(std::move(off));
  s.low = history::MakeNames(std::move(low));
  return s;
}

HistoryPoller::HistoryPoller(StatusCache& status, PollerOptions opt)
    : status_(status), opt_(std::move(opt)) {}

int64_t HistoryPoller::UnixNow() const {
  return opt_.unixNow ? opt_.unixNow() : clock::NowMillis();
}

void HistoryPoller::Run() {
  std::stop_token stop = stop_.get_token();
  Wakeup sleep;  // only stops and times wake it
  auto waitStop = [&](std::chrono::milliseconds d) {
    return sleep.WaitUntil(stop, std::chrono::steady_clock::now() + d) == Wakeup::Why::kStop;
  };
  if (opt_.history) opt_.history->Note("dashboard started");
  for (int i = 0; i < opt_.hostWaitRounds; ++i) {
    if (opt_.hub && !opt_.hub->Host().empty()) break;
    if (waitStop(opt_.hostWaitStep)) return;
  }
  if (stop.stop_requested()) return;
  PollOnce(true);

  Ticker ticker(opt_.interval, std::chrono::steady_clock::now());
  while (sleep.WaitUntil(stop, ticker.Due()) != Wakeup::Why::kStop) {
    ticker.Take(std::chrono::steady_clock::now());
    PollOnce(false);
  }
}

void HistoryPoller::Stop() {
  if (!stop_.request_stop()) return;  // stopped before
  if (opt_.history) opt_.history->Note("dashboard stopped");
}

void HistoryPoller::PollOnce(bool force) {
  const int64_t t = UnixNow();
  const auto started = std::chrono::steady_clock::now();
  // Always a fresh fetch: the sample is of this moment, and it refreshes
  // the cache the dashboard reads as well. The hub's time synchronisation
  // can stop without any of its stamps moving, so the system is read too.
  Result<StatusPtr> status = status_.Get(Want::kFresh, kReadSystem);
  AfterPoll(t, started, status);
  if (!opt_.history) return;
  history::Names last = status ? nullptr : opt_.history->LastZones();
  opt_.history->Record(force, PollSample(t, status, std::move(last)));
}

void HistoryPoller::AfterPoll(int64_t t, std::chrono::steady_clock::time_point started,
                              const Result<StatusPtr>& status) {
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (opt_.metrics) opt_.metrics->NotePoll(t, took.count(), status.has_value());
  if (opt_.climate && status) {
    // Handed over without copying: the body lives as long as its snapshot.
    opt_.climate->Offer(t / 1000, std::shared_ptr<const std::string>(*status, &(*status)->body));
  }
  if (opt_.afterEach) opt_.afterEach(t, status);
}

}  // namespace emberly::server

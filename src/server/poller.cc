// The history poller's sample: one status fetch reduced to what the
// connectivity timeline shows.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/strings.h"
#include "server/server.h"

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

void Server::pollOnce(bool force) {
  const int64_t t = opt_.UnixNow ? opt_.UnixNow() : clock::NowMillis();
  const MonoTime started = std::chrono::steady_clock::now();
  Result<StatusPtr> status = GetStatus(true);
  afterPoll(t, started, status);
  if (!opt_.History) return;
  history::Names last = status ? nullptr : opt_.History->LastZones();
  opt_.History->Record(force, PollSample(t, status, std::move(last)));
}

}  // namespace emberly::server

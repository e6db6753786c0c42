#include "discover/discover.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <mutex>
#include <thread>

#include "base/strings.h"

namespace emberly::discover {

namespace {

constexpr int kHosts = 254;  // .1 to .254 of a /24

// The first three octets of "a.b.c.0/24".
std::optional<std::array<int, 3>> SubnetPrefix(const std::string& subnet) {
  auto parts = str::Split(subnet.substr(0, subnet.find('/')), '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<int, 3> out{};
  for (int i = 0; i < 3; ++i) {
    const std::string& p = parts[size_t(i)];
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), ::isdigit)) return std::nullopt;
    out[size_t(i)] = std::stoi(p);
    if (out[size_t(i)] > 255) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<Error> Limit::Ended() const {
  // The deadline first: a search stopped after it ran out timed out.
  if (deadline != Clock::time_point::max() && Clock::now() >= deadline)
    return Error(kDeadlineText, ErrorKind::kDeadlineExceeded);
  if (stop.stop_requested()) return Error(kCanceledText, ErrorKind::kCanceled);
  return std::nullopt;
}

bool Limit::WaitUntil(Clock::time_point until) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_until(lock, stop, std::min(until, deadline), [] { return false; });
  return Ended().has_value();
}

Error NotFound() { return Error(kNotFoundText, ErrorKind::kNotFound); }

bool IsPrivate(const std::array<uint8_t, 4>& ip) {
  return ip[0] == 10 || (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
}

std::optional<Ipv4Net> Ipv4Of(const platform::InterfaceAddress& a) {
  Ipv4Net out;
  if (a.v4) {
    std::copy_n(a.bytes.begin(), 4, out.ip.begin());
    out.prefix = a.prefix;
    return out;
  }
  static constexpr std::array<uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (!std::equal(kMapped.begin(), kMapped.end(), a.bytes.begin())) return std::nullopt;
  std::copy_n(a.bytes.begin() + 12, 4, out.ip.begin());
  // A 128-bit mask over a mapped address: its last 32 bits are the IPv4 mask.
  out.prefix = a.prefix < 0 ? -1 : std::max(0, a.prefix - 96);
  return out;
}

std::vector<std::string> LocalSubnets(const InterfaceLister& interfaces) {
  auto list = interfaces();
  if (!list) return {};
  std::vector<std::string> found;
  for (const auto& iface : *list) {
    if (!iface.up || iface.loopback) continue;
    for (const auto& addr : iface.addresses) {
      auto v4 = Ipv4Of(addr);
      if (!v4 || v4->prefix < 0 || !IsPrivate(v4->ip)) continue;
      auto net = v4->ip;
      net[3] = 0;
      std::string text = str::Dotted(net.data()) + "/24";
      if (std::find(found.begin(), found.end(), text) == found.end()) found.push_back(text);
    }
  }
  std::stable_partition(found.begin(), found.end(),
                        [](const std::string& s) { return str::StartsWith(s, "192."); });
  return found;
}

std::optional<Result> Sweep(const Limit& limit, const std::string& subnet, int port,
                            const Options& opt, std::string* legacyOff) {
  auto prefix = SubnetPrefix(subnet);
  if (!prefix) return std::nullopt;
  // Ends the workers when one finds the hub or the caller stops the search.
  std::stop_source found;
  std::stop_callback relay(limit.stop, [&found] { found.request_stop(); });
  std::string base = std::to_string((*prefix)[0]) + "." + std::to_string((*prefix)[1]) + "." +
                     std::to_string((*prefix)[2]) + ".";

  // The queue: every host address in ascending order, complete from the
  // start; each index is handed to exactly one worker.
  std::atomic<int> next{1};
  std::mutex resultMu;
  std::optional<Result> result;
  int lowestOff = kHosts + 1;  // under resultMu

  auto worker = [&] {
    for (;;) {
      int host = next.fetch_add(1);
      if (host > kHosts) return;
      if (found.stop_requested() || limit.Ended()) return;
      std::string ip = base + std::to_string(host);
      hub::ProbeResult r = opt.probe(ip, port, opt.probeLimit, found.get_token());
      if (r.legacyOff) {
        std::lock_guard lock(resultMu);
        lowestOff = std::min(lowestOff, host);
      }
      if (!r.found) continue;
      {
        std::lock_guard lock(resultMu);
        if (!result) result = Result{ip, r.firmware};
      }
      found.request_stop();
      return;
    }
  };

  std::vector<std::thread> workers;
  int count = std::clamp(opt.workers, 1, kHosts);
  workers.reserve(size_t(count));
  try {
    for (int i = 0; i < count; ++i) workers.emplace_back(worker);
  } catch (const std::system_error&) {
    // Out of threads: those already running share the queue; with none at
    // all this thread does the work.
    if (workers.empty()) worker();
  }
  for (auto& t : workers) t.join();
  if (legacyOff && lowestOff <= kHosts) *legacyOff = base + std::to_string(lowestOff);
  return result;
}

emberly::Result<Result> Find(const Limit& limit, const std::string& host, int port,
                             const Options& opt) {
  std::string legacyOff;  // the first hub met whose local API is off
  if (!host.empty()) {
    hub::ProbeResult r = opt.probe(host, port, opt.hostLimit, limit.stop);
    if (r.found) return Result{host, r.firmware};
    if (r.legacyOff) legacyOff = host;
  }
  for (const auto& subnet : LocalSubnets(opt.interfaces)) {
    std::string offHere;
    if (auto found = Sweep(limit, subnet, port, opt, &offHere)) return *found;
    if (legacyOff.empty()) legacyOff = offHere;
    if (auto err = limit.Ended()) return Fail(*err);
  }
  // Nothing answers; one switch in the hub's app may be all that is missing.
  if (!legacyOff.empty()) return Fail(hub::LegacyOffText(legacyOff), ErrorKind::kNotFound);
  return Fail(NotFound());
}

}  // namespace emberly::discover
